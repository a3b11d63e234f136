#include "core/speakers/SpeakerVoiceprintRetention.hpp"

#include "core/speakers/SpeakerEmbeddingCandidateRepository.hpp"
#include "core/speakers/SpeakerMatchJournal.hpp"
#include "platform/log/Logger.hpp"

#include <exception>
#include <string>

namespace tolvane {

namespace {

const platform::Logger& speakerVoiceprintRetentionLogger() {
    static const platform::Logger instance("com.tolvane.core", "SpeakerVoiceprintRetention");
    return instance;
}

template <class Prune>
void attempt(std::string_view event, const Prune& prune) {
    try {
        prune();
    } catch (const std::exception& error) {
        speakerVoiceprintRetentionLogger().error(event, {{"error", platform::privateValue(std::string(error.what()))}});
    }
}

}  // namespace

SpeakerVoiceprintRetention::SpeakerVoiceprintRetention(
    std::shared_ptr<SpeakerEmbeddingCandidateRepositoryProtocol> candidates,
    std::shared_ptr<SpeakerMatchJournalRepositoryProtocol> journal, Now now, Sleep sleep)
    : task_([candidates = std::move(candidates), journal = std::move(journal), now = std::move(now),
             sleep = std::move(sleep)](std::stop_token stop) {
          while (!stop.stop_requested()) {
              const Date instant = now();
              attempt("speaker_candidate_retention_failed", [&] { candidates->pruneExpired(instant); });
              attempt("speaker_journal_retention_failed", [&] { journal->prune(journalRetention, instant); });
              try {
                  sleep(pause, stop);
              } catch (...) {
                  return;
              }
          }
      }) {}

}  // namespace tolvane
