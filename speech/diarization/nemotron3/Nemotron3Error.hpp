#pragma once
// The failures of the streaming Nemotron 3 diarizer. The description is a
// fixed prefix per case followed by the payload.

#include "base/EnumTable.hpp"
#include "base/Error.hpp"

#include <string>

namespace sonarith {

class Nemotron3Error final : public tolvane::Error {
public:
    enum class Case { modelLoadFailed, inferenceFailed, invalidState };
    friend constexpr auto enumTable(Case) {
        using enum Case;
        return tolvane::enumCaseNames<Case>(
            {{modelLoadFailed, "modelLoadFailed"}, {inferenceFailed, "inferenceFailed"}, {invalidState, "invalidState"}});
    }

    // "Failed to load Nemotron 3 diarization model: <message>"
    [[nodiscard]] static Nemotron3Error modelLoadFailed(std::string message) {
        return {Case::modelLoadFailed, std::move(message)};
    }
    // "Nemotron 3 diarization inference failed: <message>"
    [[nodiscard]] static Nemotron3Error inferenceFailed(std::string message) {
        return {Case::inferenceFailed, std::move(message)};
    }
    // "Invalid Nemotron 3 diarization state: <message>"
    [[nodiscard]] static Nemotron3Error invalidState(std::string message) {
        return {Case::invalidState, std::move(message)};
    }

    [[nodiscard]] Case errorCase() const noexcept { return case_; }
    [[nodiscard]] const std::string& payload() const noexcept { return payload_; }

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "Nemotron3Error"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(case_)); }

private:
    Nemotron3Error(Case errorCase, std::string payload) : case_(errorCase), payload_(std::move(payload)) {}

    Case case_;
    std::string payload_;
};

}  // namespace sonarith
