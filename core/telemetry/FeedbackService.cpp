#include "core/telemetry/FeedbackService.hpp"

#include "base/JSONEncoder.hpp"
#include "core/telemetry/JSONPost.hpp"
#include "core/telemetry/ProductWebService.hpp"

#include "platform/text/Text.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>

namespace tolvane {

namespace {
constexpr std::string_view addressVariable = "TOLVANE_FEEDBACK_URL";
}  // namespace

std::string_view displayName(FeedbackCategory category) {
    switch (category) {
        case FeedbackCategory::bug: return "Bug Report";
        case FeedbackCategory::featureRequest: return "Feature Request";
        case FeedbackCategory::other: return "Other";
    }
    return {};
}

FeedbackPayload FeedbackPayload::make(FeedbackCategory category, std::string message, std::optional<std::string> email,
                                      std::optional<std::string> screenshotBase64,
                                      std::optional<std::string> screenshotFilename,
                                      std::vector<FeedbackScreenshot> screenshots,
                                      std::optional<FeedbackDiagnosticLog> diagnosticLog, SystemInfo systemInfo) {
    if (screenshots.empty() && screenshotBase64 && screenshotFilename) {
        screenshots.push_back({.filename = *screenshotFilename, .base64 = *screenshotBase64});
    }
    if (!screenshots.empty()) {
        screenshotBase64 = screenshots.front().base64;
        screenshotFilename = screenshots.front().filename;
    }
    return {.category = category,
            .message = std::move(message),
            .email = std::move(email),
            .screenshotBase64 = std::move(screenshotBase64),
            .screenshotFilename = std::move(screenshotFilename),
            .screenshots = std::move(screenshots),
            .diagnosticLog = std::move(diagnosticLog),
            .systemInfo = std::move(systemInfo)};
}

std::string FeedbackPayload::encoded() const {
    nlohmann::json body = nlohmann::json::object();
    body["category"] = std::string(rawValue(category));
    body["message"] = message;
    if (email) body["email"] = *email;
    if (screenshotBase64) body["screenshot_base64"] = *screenshotBase64;
    if (screenshotFilename) body["screenshot_filename"] = *screenshotFilename;
    nlohmann::json list = nlohmann::json::array();
    for (const auto& screenshot : screenshots) {
        list.push_back({{"filename", screenshot.filename}, {"base64", screenshot.base64}});
    }
    body["screenshots"] = std::move(list);
    if (diagnosticLog) {
        body["diagnostic_log"] = {{"filename", diagnosticLog->filename}, {"base64", diagnosticLog->base64}};
    }
    body["system_info"] = {{"app_version", systemInfo.appVersion},     {"build_number", systemInfo.buildNumber},
                           {"git_commit", systemInfo.gitCommit},       {"build_source", systemInfo.buildSource},
                           {"mac_os_version", systemInfo.macOSVersion}, {"chip_type", systemInfo.chipType}};
    return JSONEncoder({.pretty = false, .sortedKeys = false, .escapeSlashes = true}).encode(body);
}

namespace {

// A server's text as it may be shown on a terminal: line breaks and tabs as
// blanks, other control characters (and invalid bytes) left out, cut to
// `limit` characters.
std::string displayableServerText(const std::string& text, std::size_t limit) {
    std::string cleaned;
    for (char32_t scalar : platform::toUTF32(text)) {
        if (scalar == U'\n' || scalar == U'\r' || scalar == U'\t') {
            cleaned += ' ';
        } else if (scalar < 0x20 || (scalar >= 0x7f && scalar < 0xa0) || scalar == 0xfffd ||
                   (scalar >= 0x202a && scalar <= 0x202e) || (scalar >= 0x2066 && scalar <= 0x2069)) {
            continue;
        } else {
            cleaned += platform::toUTF8(scalar);
        }
    }
    if (platform::graphemeCount(cleaned) > limit) return platform::graphemePrefix(cleaned, limit) + "…";
    return cleaned;
}

}  // namespace

std::string FeedbackError::description() const {
    switch (case_) {
        case Case::network: return "Network error: " + text_;
        case Case::serverError:
            return "Server error (" + std::to_string(status_) + "): " + displayableServerText(text_, serverTextLimit);
        case Case::emptyMessage: return "Please enter a message before submitting.";
        case Case::encodingFailed: return "Failed to encode feedback payload.";
        case Case::notConfigured:
            return "Feedback is not available in this build: set TOLVANE_FEEDBACK_URL to the feedback service's "
                   "address.";
        case Case::invalidAddress:
            return std::string("Feedback is not available: ") + std::string(addressVariable) +
                   " is set but is not an http or https address.";
    }
    return {};
}

bool FeedbackError::isEqual(const Error& other) const {
    const auto* feedback = dynamic_cast<const FeedbackError*>(&other);
    return feedback != nullptr && feedback->case_ == case_ && feedback->status_ == status_ && feedback->text_ == text_;
}

FeedbackService::FeedbackService(std::optional<std::string> baseURL, platform::HttpClient& session)
    : baseURL_(ProductWebService::resolveAddress(std::move(baseURL), addressVariable.data(), "/api")),
      session_(session) {
    if (!baseURL_) {
        const char* value = std::getenv(addressVariable.data());
        invalidAddressGiven_ = value != nullptr && !platform::trimmed(value).empty();
    }
}

void FeedbackService::submitFeedback(const FeedbackPayload& payload, std::stop_token stop) {
    std::string message = platform::trimmed(payload.message);
    if (message.empty()) throw FeedbackError::emptyMessage();
    if (!baseURL_) throw invalidAddressGiven_ ? FeedbackError::invalidAddress() : FeedbackError::notConfigured();
    const FeedbackPayload sent = FeedbackPayload::make(payload.category, std::move(message), payload.email,
                                                       payload.screenshotBase64, payload.screenshotFilename,
                                                       payload.screenshots, payload.diagnosticLog, payload.systemInfo);
    std::string body;
    try {
        body = sent.encoded();
    } catch (const std::exception&) {
        throw FeedbackError::encodingFailed();
    }
    auto outcome = postJSON(session_,
                            {.url = ProductWebService::appendingPathComponent(*baseURL_, "feedback"),
                             .body = std::move(body),
                             .timeout = requestTimeout,
                             .acceptsJSON = true},
                            std::move(stop));
    if (outcome.networkFailure) throw FeedbackError::network(std::move(*outcome.networkFailure));
    if (outcome.succeeded()) return;
    throw FeedbackError::serverError(outcome.status, std::move(outcome.text));
}

}  // namespace tolvane
