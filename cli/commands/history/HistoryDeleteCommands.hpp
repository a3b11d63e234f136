#pragma once
// The four deleting subcommands of `tolvane-cli history`: `delete-dictation`,
// `delete-transcription`, `delete-meeting-audio` and `clear-meeting-audio`.
// They never touch a file the application does not own; meeting folders
// change only under the meeting media lease and never while a recording
// lock is present.

#include "cli/commands/history/HistoryCommand.hpp"

#include <optional>
#include <string>

namespace tolvane {

class HistoryDeleteDictationSubcommand final : public HistorySubcommand {
public:
    [[nodiscard]] CommandConfiguration configuration() const override;
    void defineArguments(ArgumentSet& arguments) override;

protected:
    void runBody() override;

private:
    std::string id_;
};

class HistoryDeleteTranscriptionSubcommand final : public HistorySubcommand {
public:
    [[nodiscard]] CommandConfiguration configuration() const override;
    void defineArguments(ArgumentSet& arguments) override;

protected:
    void runBody() override;

private:
    std::string id_;
};

class HistoryDeleteMeetingAudioSubcommand final : public HistorySubcommand {
public:
    [[nodiscard]] CommandConfiguration configuration() const override;
    void defineArguments(ArgumentSet& arguments) override;

protected:
    void runBody() override;

private:
    std::string id_;
};

class HistoryClearMeetingAudioSubcommand final : public HistorySubcommand {
public:
    [[nodiscard]] CommandConfiguration configuration() const override;
    void defineArguments(ArgumentSet& arguments) override;

protected:
    void runBody() override;

private:
    std::optional<std::string> meetingRecordingsDirectory_;
};

}  // namespace tolvane
