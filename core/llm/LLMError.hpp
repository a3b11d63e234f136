#pragma once
// The failures of a language-model call. Each case describes itself with a
// full sentence; the cases that carry a text describe themselves with it
// (model-not-found and streaming errors with a prefix).

#include "base/EnumTable.hpp"
#include "base/Error.hpp"

#include <optional>
#include <string>

namespace tolvane {

class LLMError final : public Error {
public:
    enum class Kind {
        connectionFailed,
        authenticationFailed,
        modelNotFound,
        invalidModelOverride,
        contentFiltered,
        providerError,
        streamingError,
        cliError,
        notConfigured,
        requestTimedOut,
        rateLimited,
        contextTooLong,
        formatterTruncated,
        formatterEmptyResponse,
        invalidResponse,
    };
    friend constexpr auto enumTable(Kind) {
        using enum Kind;
        return enumCaseNames<Kind>({
            {connectionFailed, "connectionFailed"},
            {authenticationFailed, "authenticationFailed"},
            {modelNotFound, "modelNotFound"},
            {invalidModelOverride, "invalidModelOverride"},
            {contentFiltered, "contentFiltered"},
            {providerError, "providerError"},
            {streamingError, "streamingError"},
            {cliError, "cliError"},
            {notConfigured, "notConfigured"},
            {requestTimedOut, "requestTimedOut"},
            {rateLimited, "rateLimited"},
            {contextTooLong, "contextTooLong"},
            {formatterTruncated, "formatterTruncated"},
            {formatterEmptyResponse, "formatterEmptyResponse"},
            {invalidResponse, "invalidResponse"},
        });
    }

    static LLMError connectionFailed(std::string message) { return {Kind::connectionFailed, std::move(message)}; }
    static LLMError authenticationFailed(std::optional<std::string> message = std::nullopt);
    static LLMError modelNotFound(std::string message) { return {Kind::modelNotFound, std::move(message)}; }
    static LLMError invalidModelOverride(std::string model, std::string provider, std::string reason);
    static LLMError contentFiltered(std::string message) { return {Kind::contentFiltered, std::move(message)}; }
    static LLMError providerError(std::string message) { return {Kind::providerError, std::move(message)}; }
    static LLMError streamingError(std::string message) { return {Kind::streamingError, std::move(message)}; }
    static LLMError cliError(std::string message) { return {Kind::cliError, std::move(message)}; }
    // The cases without a payload.
    explicit LLMError(Kind kind) : kind_(kind) {}

    [[nodiscard]] Kind kind() const { return kind_; }
    // The text of the cases that carry one (the reason of `invalidModelOverride`).
    [[nodiscard]] const std::optional<std::string>& message() const { return message_; }
    [[nodiscard]] const std::string& model() const { return model_; }
    [[nodiscard]] const std::string& provider() const { return provider_; }

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "LLMError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(kind_)); }
    // By case and payload.
    [[nodiscard]] bool isEqual(const Error& other) const override;

private:
    LLMError(Kind kind, std::optional<std::string> message) : kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::optional<std::string> message_;
    std::string model_;
    std::string provider_;
};

}  // namespace tolvane
