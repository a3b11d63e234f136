#pragma once
// The four read-only listings of `tolvane-cli history`: `dictations`,
// `transcriptions`, `search` (dictation text) and `search-transcriptions`
// (keyword search over the transcription library). Each prints one line per
// record or, with `--json`, the bare JSON array of the records.

#include "cli/commands/history/HistoryCommand.hpp"

#include <cstdint>
#include <string>

namespace tolvane {

struct Dictation;
struct Transcription;

class HistoryCommand::DictationsSubcommand final : public HistorySubcommand {
public:
    [[nodiscard]] CommandConfiguration configuration() const override;
    void defineArguments(ArgumentSet& arguments) override;

protected:
    void runBody() override;

private:
    std::int64_t limit_ = 20;
};

class HistoryCommand::TranscriptionsSubcommand final : public HistorySubcommand {
public:
    [[nodiscard]] CommandConfiguration configuration() const override;
    void defineArguments(ArgumentSet& arguments) override;

protected:
    void runBody() override;

private:
    std::int64_t limit_ = 20;
};

class HistoryCommand::SearchSubcommand final : public HistorySubcommand {
public:
    [[nodiscard]] CommandConfiguration configuration() const override;
    void defineArguments(ArgumentSet& arguments) override;

protected:
    void runBody() override;

private:
    std::string query_;
    std::int64_t limit_ = 20;
};

class HistoryCommand::SearchTranscriptionsSubcommand final : public HistorySubcommand {
public:
    [[nodiscard]] CommandConfiguration configuration() const override;
    void defineArguments(ArgumentSet& arguments) override;

protected:
    void runBody() override;

private:
    std::string query_;
    std::int64_t limit_ = 20;
};

// The text a dictation line shows: the raw text when it is preferred or no
// clean text exists, else the clean text; longer than 80 characters, the
// first 80 followed by "...".
[[nodiscard]] std::string historyDictationText(const Dictation& dictation);

// "3m 5s" for a duration in milliseconds; "—" when there is none.
[[nodiscard]] std::string historyTranscriptionDuration(const Transcription& transcription);

}  // namespace tolvane
