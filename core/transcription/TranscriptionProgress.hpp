#pragma once
// The progress value of the transcription pipeline, and the failure of a
// transcription finished for a recording whose row was deleted meanwhile.

#include "base/Error.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tolvane {

struct TranscriptionProgress {
    enum class Kind { downloading, transcribing, converting, preparingSpeechModel, identifyingSpeakers, finalizing };

    Kind kind = Kind::converting;
    // The percent of `downloading` and `transcribing`, and of `converting`
    // once a long file's conversion reports how far it is (from 1 on); 0 for
    // the others and for the start of a conversion.
    std::int64_t percent = 0;

    static TranscriptionProgress downloading(std::int64_t percent) { return {Kind::downloading, percent}; }
    static TranscriptionProgress transcribing(std::int64_t percent) { return {Kind::transcribing, percent}; }
    static TranscriptionProgress converting() { return {Kind::converting, 0}; }
    static TranscriptionProgress converting(std::int64_t percent) { return {Kind::converting, percent}; }
    static TranscriptionProgress preparingSpeechModel() { return {Kind::preparingSpeechModel, 0}; }
    static TranscriptionProgress identifyingSpeakers() { return {Kind::identifyingSpeakers, 0}; }
    static TranscriptionProgress finalizing() { return {Kind::finalizing, 0}; }

    // min(percent, 100) / 100 for downloading and transcribing (a negative
    // percent gives a negative fraction); none for the other cases.
    [[nodiscard]] std::optional<double> fraction() const;

    bool operator==(const TranscriptionProgress&) const = default;
};

class TranscriptionCompletionError final : public Error {
public:
    enum class Kind { recordingDeleted };

    static TranscriptionCompletionError recordingDeleted() { return TranscriptionCompletionError(); }

    [[nodiscard]] Kind kind() const { return Kind::recordingDeleted; }
    [[nodiscard]] std::string description() const override {
        return "This recording was deleted before transcription completed.";
    }
    [[nodiscard]] std::string typeName() const override { return "TranscriptionCompletionError"; }
    [[nodiscard]] std::string caseName() const override { return "recordingDeleted"; }
    bool operator==(const TranscriptionCompletionError&) const { return true; }
};

}  // namespace tolvane
