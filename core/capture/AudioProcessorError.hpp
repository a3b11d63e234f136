#pragma once
// The error of audio capture and audio conversion. The media file converter
// raises `conversionFailed` and `unsupportedFormat`; the dictation recorder
// raises the capture cases.

#include "base/EnumTable.hpp"
#include "base/Error.hpp"
#include "core/capture/AudioCaptureProblem.hpp"

#include <optional>
#include <string>

namespace tolvane {

class AudioProcessorError final : public Error {
public:
    enum class Kind {
        recordingFailed,
        conversionFailed,
        unsupportedFormat,
        fileTooLarge,
        inputUnavailable,
        microphonePermissionDenied,
        microphoneNotAvailable,
        insufficientSamples,
    };
    friend constexpr auto enumTable(Kind) {
        using enum Kind;
        return enumCaseNames<Kind>({
            {recordingFailed, "recordingFailed"},
            {conversionFailed, "conversionFailed"},
            {unsupportedFormat, "unsupportedFormat"},
            {fileTooLarge, "fileTooLarge"},
            {inputUnavailable, "inputUnavailable"},
            {microphonePermissionDenied, "microphonePermissionDenied"},
            {microphoneNotAvailable, "microphoneNotAvailable"},
            {insufficientSamples, "insufficientSamples"},
        });
    }

    static AudioProcessorError recordingFailed(std::string message) {
        return {Kind::recordingFailed, std::move(message)};
    }
    static AudioProcessorError conversionFailed(std::string message) {
        return {Kind::conversionFailed, std::move(message)};
    }
    static AudioProcessorError unsupportedFormat(std::string message) {
        return {Kind::unsupportedFormat, std::move(message)};
    }
    static AudioProcessorError fileTooLarge(std::string message) { return {Kind::fileTooLarge, std::move(message)}; }
    static AudioProcessorError inputUnavailable(AudioCaptureProblem problem);
    static AudioProcessorError microphonePermissionDenied() { return AudioProcessorError(Kind::microphonePermissionDenied); }
    static AudioProcessorError microphoneNotAvailable() { return AudioProcessorError(Kind::microphoneNotAvailable); }
    static AudioProcessorError insufficientSamples() { return AudioProcessorError(Kind::insufficientSamples); }

    [[nodiscard]] Kind kind() const { return kind_; }
    // The text of the four cases that carry one (empty otherwise).
    [[nodiscard]] const std::string& message() const { return message_; }
    // The problem of `inputUnavailable`.
    [[nodiscard]] std::optional<AudioCaptureProblem> problem() const { return problem_; }

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "AudioProcessorError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(kind_)); }
    // The five cases with a payload come first in the declaration, so the
    // bridged index is the declaration index.
    [[nodiscard]] long bridgedCode() const override { return static_cast<long>(kind_); }

private:
    explicit AudioProcessorError(Kind kind) : kind_(kind) {}
    AudioProcessorError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::string message_;
    std::optional<AudioCaptureProblem> problem_;
};

}  // namespace tolvane
