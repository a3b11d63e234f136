#pragma once
// Sends one piece of user feedback to the maker's web service: one JSON POST
// to "<base>/feedback" with the category, the trimmed message, an optional
// e-mail address, optional screenshots and diagnostic log (Base64 text) and
// the system information. Nothing is stored, logged or retried.

#include "base/EnumTable.hpp"
#include "base/Error.hpp"
#include "core/foundation/SystemInfo.hpp"

#include "platform/net/HttpClient.hpp"

#include <array>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

enum class FeedbackCategory { bug, featureRequest, other };
constexpr auto enumTable(FeedbackCategory) {
    using enum FeedbackCategory;
    return enumRawValues<FeedbackCategory>({{bug, "bug"}, {featureRequest, "featureRequest"}, {other, "other"}});
}
[[nodiscard]] std::string_view displayName(FeedbackCategory category);

struct FeedbackScreenshot {
    std::string filename;
    std::string base64;
    bool operator==(const FeedbackScreenshot&) const = default;
};

struct FeedbackDiagnosticLog {
    std::string filename;
    std::string base64;
    bool operator==(const FeedbackDiagnosticLog&) const = default;
};

struct FeedbackPayload {
    FeedbackCategory category = FeedbackCategory::other;
    std::string message;
    std::optional<std::string> email;
    std::optional<std::string> screenshotBase64;
    std::optional<std::string> screenshotFilename;
    std::vector<FeedbackScreenshot> screenshots;
    std::optional<FeedbackDiagnosticLog> diagnosticLog;
    SystemInfo systemInfo;

    // Keeps the single screenshot fields and the list in step: both single
    // fields without a list become a one-element list, and a non-empty list
    // always overwrites the single fields with its first element.
    [[nodiscard]] static FeedbackPayload make(FeedbackCategory category, std::string message,
                                              std::optional<std::string> email,
                                              std::optional<std::string> screenshotBase64,
                                              std::optional<std::string> screenshotFilename,
                                              std::vector<FeedbackScreenshot> screenshots,
                                              std::optional<FeedbackDiagnosticLog> diagnosticLog,
                                              SystemInfo systemInfo);

    // The compact request body with snake-case keys.
    [[nodiscard]] std::string encoded() const;
};

class FeedbackError final : public Error {
public:
    enum class Case { network, serverError, emptyMessage, encodingFailed, notConfigured, invalidAddress };
    friend constexpr auto enumTable(Case) {
        using enum Case;
        return enumCaseNames<Case>({
            {network, "network"},
            {serverError, "serverError"},
            {emptyMessage, "emptyMessage"},
            {encodingFailed, "encodingFailed"},
            {notConfigured, "notConfigured"},
            {invalidAddress, "invalidAddress"},
        });
    }

    static FeedbackError network(std::string text) { return FeedbackError(Case::network, 0, std::move(text)); }
    static FeedbackError serverError(int status, std::string text) {
        return FeedbackError(Case::serverError, status, std::move(text));
    }
    static FeedbackError emptyMessage() { return FeedbackError(Case::emptyMessage, 0, {}); }
    static FeedbackError encodingFailed() { return FeedbackError(Case::encodingFailed, 0, {}); }
    // No feedback address: the build has no web service and
    // TOLVANE_FEEDBACK_URL is not set to a valid address.
    static FeedbackError notConfigured() { return FeedbackError(Case::notConfigured, 0, {}); }
    // TOLVANE_FEEDBACK_URL is set, but not to an http or https address.
    static FeedbackError invalidAddress() { return FeedbackError(Case::invalidAddress, 0, {}); }

    [[nodiscard]] Case errorCase() const { return case_; }
    [[nodiscard]] int status() const { return status_; }
    [[nodiscard]] const std::string& text() const { return text_; }

    // A server's answer is shown without control characters and cut to
    // `serverTextLimit` characters.
    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "FeedbackError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(case_)); }
    [[nodiscard]] bool isEqual(const Error& other) const override;

    static constexpr std::size_t serverTextLimit = 500;

private:
    FeedbackError(Case errorCase, int status, std::string text)
        : case_(errorCase), status_(status), text_(std::move(text)) {}

    Case case_;
    int status_;
    std::string text_;
};

class FeedbackServiceProtocol {
public:
    virtual ~FeedbackServiceProtocol() = default;
    virtual void submitFeedback(const FeedbackPayload& payload, std::stop_token stop = {}) = 0;
};

class FeedbackService final : public FeedbackServiceProtocol {
public:
    static constexpr std::chrono::seconds requestTimeout{60};

    // The base address: the argument, else TOLVANE_FEEDBACK_URL when valid,
    // else the web service's "/api" (none in builds without one).
    explicit FeedbackService(std::optional<std::string> baseURL = std::nullopt,
                             platform::HttpClient& session = platform::HttpClient::shared());

    [[nodiscard]] const std::optional<std::string>& baseURL() const { return baseURL_; }

    // Throws `FeedbackError`; `CancellationError` when `stop` is triggered.
    void submitFeedback(const FeedbackPayload& payload, std::stop_token stop = {}) override;

private:
    std::optional<std::string> baseURL_;
    // No address, and TOLVANE_FEEDBACK_URL holds something that is not one.
    bool invalidAddressGiven_ = false;
    platform::HttpClient& session_;
};

}  // namespace tolvane
