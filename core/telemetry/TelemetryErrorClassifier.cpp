#include "core/telemetry/TelemetryErrorClassifier.hpp"

#include "base/Error.hpp"
#include "core/foundation/Observability.hpp"

#include "platform/net/SystemError.hpp"
#include "platform/text/Regex.hpp"
#include "platform/text/Text.hpp"

#include <array>
#include <charconv>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>
#include <vector>

namespace tolvane::TelemetryErrorClassifier {

namespace {

constexpr std::array<std::string_view, 6> knownDomains = {"NSCocoaErrorDomain",     "NSPOSIXErrorDomain",
                                                          "NSOSStatusErrorDomain",  "NSURLErrorDomain",
                                                          "AVFoundationErrorDomain", "com.apple.coreaudio.avfaudio"};

bool isKnownDomain(std::string_view domain) {
    for (auto known : knownDomains) {
        if (known == domain) return true;
    }
    return false;
}

bool isIdentifier(std::string_view text) {
    if (text.empty()) return false;
    auto isStart = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (!isStart(text.front())) return false;
    for (char c : text) {
        if (!isStart(c) && !(c >= '0' && c <= '9')) return false;
    }
    return true;
}

// The plain name of a C++ type: no namespaces, no template arguments.
std::string plainTypeName(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                     std::free);
    std::string name = status == 0 && demangled ? demangled.get() : type.name();
    name = name.substr(0, name.find('<'));
    if (const auto colon = name.rfind("::"); colon != std::string::npos) name.erase(0, colon + 2);
    return name.empty() ? "Error" : name;
}

std::optional<std::string> payloadText(const std::exception& error) {
    if (const auto* payload = dynamic_cast<const TelemetryErrorPayload*>(&error)) {
        return payload->telemetryPayloadText();
    }
    return std::nullopt;
}

struct Redaction {
    platform::Regex pattern;
    std::string replacement;
};

const std::vector<Redaction>& redactions() {
    static const std::vector<Redaction> rules = [] {
        std::vector<Redaction> list;
        auto add = [&](std::string_view pattern, std::string_view replacement) {
            list.push_back({platform::Regex(pattern), platform::Regex::escapeTemplate(replacement)});
        };
        add(R"re((?i)\bfile:/[^\r\n]+)re", "<path>");
        add(R"re((?i)\b[a-z][a-z0-9+.-]*://[^\s\"',)\]]+)re", "<url>");
        add(R"re((?<![A-Za-z0-9/])(?:~?/)[^\s/][^\r\n]*)re", "<path>");
        // The same paths percent-encoded, as they appear inside URLs and queries.
        add(R"re((?i)(?<![A-Za-z0-9%])(?:~|%7E)?%2F[^\s\"',;<>]+)re", "<path>");
        add(R"re((?i)\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\.[A-Z]{2,}\b)re", "<email>");
        add(R"re((?i)\bBearer\s+[^\s\"',;<>]+)re", "Bearer <redacted>");
        add(R"re((?i)\b(?:api[_-]?key|access[_-]?token|token|authorization)\s*[:=]\s*(?:\"(?:\\[^\r\n]|[^\"\\\r\n])*\\?(?:\"|(?=[\r\n]|$))|'(?:\\[^\r\n]|[^'\\\r\n])*\\?(?:'|(?=[\r\n]|$))|[^\s\"',;<>]+))re",
            "credential=<redacted>");
        // Secret keys of the two language-model providers' published forms.
        add(R"re(\b(?:sk-[A-Za-z0-9_-]{12,}|AIza[A-Za-z0-9_-]{20,})\b)re", "<redacted>");
        // Model hub access tokens and fine-grained source-host tokens.
        add(R"re(\b(?:hf_[A-Za-z0-9]{20,}|github_pat_[A-Za-z0-9_]{20,})\b)re", "<redacted>");
        return list;
    }();
    return rules;
}

std::string classifyError(const Error& error) {
    const std::string type = error.typeName();
    const std::string caseName = error.caseName();

    if (type == "MeetingAudioError" && (caseName == "captureStartupTimedOut" || caseName == "microphoneCleanupPending")) {
        return type + "." + caseName;
    }
    if (const auto* system = dynamic_cast<const platform::SystemError*>(&error); system && system->isURLError()) {
        return "URLError." + platform::urlErrorCodeName(system->code());
    }
    if (type == "AudioProcessorError") {
        if (caseName == "inputUnavailable") {
            if (auto problem = payloadText(error)) return "AudioProcessorError.inputUnavailable." + *problem;
        } else if (caseName == "recordingFailed" && payloadText(error) == "interrupted during subscribe") {
            return "AudioProcessorError.recordingFailed.interrupted_subscribe";
        }
    }
    if (type == "SubscribeError" && caseName == "engineStartFailed") {
        if (auto message = payloadText(error)) {
            if (auto coreAudio = coreAudioClassification(*message)) return type + "." + caseName + "." + *coreAudio;
        }
    }
    if (const auto* system = dynamic_cast<const platform::SystemError*>(&error)) {
        const std::string domain = isKnownDomain(system->domain()) ? system->domain() : "NSError";
        return domain + "." + std::to_string(system->code());
    }
    // A cancelled task's error has no cases.
    if (dynamic_cast<const CancellationError*>(&error) != nullptr) return type.empty() ? "CancellationError" : type;
    const std::string plainType = type.empty() ? plainTypeName(typeid(error)) : type;
    if (caseName.empty() || caseName == plainType || !isIdentifier(caseName)) return plainType;
    return plainType + "." + caseName;
}

}  // namespace

std::optional<std::string> coreAudioClassification(std::string_view message) {
    static constexpr std::array<std::string_view, 2> patterns = {
        R"re(\((com\.apple\.coreaudio\.avfaudio|NSOSStatusErrorDomain|OSStatus) error (-?[0-9]{1,10})\.\))re",
        R"re(Error Domain=(com\.apple\.coreaudio\.avfaudio|NSOSStatusErrorDomain) Code=(-?[0-9]{1,10})(?:\s|$))re"};
    for (auto pattern : patterns) {
        std::optional<platform::RegexMatch> match;
        try {
            match = platform::Regex(pattern).firstMatch(message);
        } catch (const std::exception&) {
            continue;
        }
        if (!match || match->groups.size() < 3) continue;
        const std::string& codeText = (*match)[2].text;
        std::int32_t code = 0;
        const auto parsed = std::from_chars(codeText.data(), codeText.data() + codeText.size(), code);
        if (parsed.ec != std::errc() || parsed.ptr != codeText.data() + codeText.size()) continue;
        std::string domain = (*match)[1].text;
        if (domain == "OSStatus") domain = "NSOSStatusErrorDomain";
        return domain + "." + std::to_string(code);
    }
    return std::nullopt;
}

std::string classify(const std::exception& error) {
    if (const auto* known = dynamic_cast<const Error*>(&error)) return classifyError(*known);
    return plainTypeName(typeid(error));
}

std::string classify(const std::exception_ptr& error) {
    if (!error) return "unknown";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return classify(caught);
    } catch (...) {
        return "unknown";
    }
}

std::string sanitize(std::string_view text) {
    std::string result(text);
    for (const auto& rule : redactions()) {
        try {
            result = rule.pattern.replaceAll(result, rule.replacement);
        } catch (const std::exception&) {
            // A match that cannot finish might leave a secret in place: send nothing of the text.
            return "<redacted>";
        }
    }
    return result;
}

std::string errorDetail(const std::exception& error) {
    return platform::graphemePrefix(sanitize(describeError(error)), detailLimit);
}

void installAsObservabilityClassifier() {
    Observability::setErrorTypeClassifier([](const std::exception& error) { return classify(error); });
}

}  // namespace tolvane::TelemetryErrorClassifier
