#pragma once
// The failures of speech recognition and of live dictation. Each description
// is the complete sentence shown to users and printed by the command line.

#include "base/EnumTable.hpp"
#include "base/Error.hpp"
#include "core/speechengine/SpeechEnginePreference.hpp"

#include <string>

namespace tolvane {

// Outside errors are mapped into these before they leave the runtime; a
// cancelled recognition throws `CancellationError`, never one of these.
class STTError final : public Error {
public:
    enum class Kind {
        engineStartFailed,
        transcriptionFailed,
        engineNotRunning,
        timeout,
        modelNotLoaded,
        modelDownloadFailed,
        outOfMemory,
        invalidResponse,
        // The engine, or the part of it a job needs, is occupied, or an
        // engine, variant or model change met running work.
        engineBusy,
    };
    friend constexpr auto enumTable(Kind) {
        using enum Kind;
        return enumCaseNames<Kind>({{engineStartFailed, "engineStartFailed"},
                                    {transcriptionFailed, "transcriptionFailed"},
                                    {engineNotRunning, "engineNotRunning"},
                                    {timeout, "timeout"},
                                    {modelNotLoaded, "modelNotLoaded"},
                                    {modelDownloadFailed, "modelDownloadFailed"},
                                    {outOfMemory, "outOfMemory"},
                                    {invalidResponse, "invalidResponse"},
                                    {engineBusy, "engineBusy"}});
    }

    // The two cases that carry the text of an underlying failure, appended verbatim.
    static STTError engineStartFailed(std::string message) { return {Kind::engineStartFailed, std::move(message)}; }
    static STTError transcriptionFailed(std::string message) {
        return {Kind::transcriptionFailed, std::move(message)};
    }
    // The cases without a payload.
    explicit STTError(Kind kind) : kind_(kind) {}

    [[nodiscard]] Kind kind() const { return kind_; }
    // The underlying message of the two message cases; empty otherwise.
    [[nodiscard]] const std::string& message() const { return message_; }

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "STTError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(kind_)); }

private:
    STTError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::string message_;
};

class STTLiveDictationTranscriptionError final : public Error {
public:
    enum class Kind { unsupportedEngine, modelNotReady, sessionNotActive };
    friend constexpr auto enumTable(Kind) {
        using enum Kind;
        return enumCaseNames<Kind>(
            {{unsupportedEngine, "unsupportedEngine"}, {modelNotReady, "modelNotReady"}, {sessionNotActive, "sessionNotActive"}});
    }

    static STTLiveDictationTranscriptionError unsupportedEngine(SpeechEnginePreference engine) {
        return {Kind::unsupportedEngine, engine};
    }
    static STTLiveDictationTranscriptionError modelNotReady() { return {Kind::modelNotReady, {}}; }
    static STTLiveDictationTranscriptionError sessionNotActive() { return {Kind::sessionNotActive, {}}; }

    [[nodiscard]] Kind kind() const { return kind_; }
    // The engine of `unsupportedEngine`.
    [[nodiscard]] SpeechEnginePreference engine() const { return engine_; }

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "STTLiveDictationTranscriptionError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(kind_)); }

private:
    STTLiveDictationTranscriptionError(Kind kind, SpeechEnginePreference engine) : kind_(kind), engine_(engine) {}

    Kind kind_;
    SpeechEnginePreference engine_;
};

}  // namespace tolvane
