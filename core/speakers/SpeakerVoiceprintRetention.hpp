#pragma once
// The housekeeper of stored voiceprints: from construction on, once an hour,
// deletes the expired embedding candidates and the match-journal entries
// older than 90 days. The first pass runs at once. A failing pruning is
// logged ("speaker_candidate_retention_failed error=…" or
// "speaker_journal_retention_failed error=…", the error redacted) and the
// loop goes on; a failing pause ends it. Destroying the object stops the
// loop and waits for it.

#include "base/Date.hpp"
#include "base/Task.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>

namespace tolvane {

class SpeakerEmbeddingCandidateRepositoryProtocol;
class SpeakerMatchJournalRepositoryProtocol;

class SpeakerVoiceprintRetention {
public:
    using Now = std::function<Date()>;
    // Waits for the duration, or until `stop` fires; may throw.
    using Sleep = std::function<void(std::chrono::duration<double> duration, std::stop_token stop)>;

    static constexpr std::chrono::duration<double> pause{3600};
    static constexpr double journalRetention = 7776000;

    SpeakerVoiceprintRetention(std::shared_ptr<SpeakerEmbeddingCandidateRepositoryProtocol> candidates,
                               std::shared_ptr<SpeakerMatchJournalRepositoryProtocol> journal, Now now, Sleep sleep);

private:
    Task<> task_;
};

}  // namespace tolvane
