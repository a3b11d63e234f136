#include "speech/asr/ASRResult.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/JSONEncoder.hpp"
#include "platform/text/Text.hpp"
#include "speech/asr/TokenVocabulary.hpp"

namespace sonarith {

namespace {

using Json = nlohmann::json;

// Typed access to the keys of one object; a null value counts as missing.
class Fields {
public:
    Fields(const Json& object, const char* record) : object_(object) {
        if (!object_.is_object()) throw ASRResultDecodingError(std::string(record) + " is not an object");
    }

    [[nodiscard]] const Json* present(const char* key) const {
        const auto it = object_.find(key);
        return it == object_.end() || it->is_null() ? nullptr : &*it;
    }
    [[nodiscard]] const Json& required(const char* key) const {
        const Json* value = present(key);
        if (value == nullptr) throw ASRResultDecodingError(std::string("\"") + key + "\" is missing");
        return *value;
    }
    [[nodiscard]] std::string text(const char* key) const { return asText(required(key), key); }
    [[nodiscard]] double number(const char* key) const { return asNumber(required(key), key); }
    [[nodiscard]] float single(const char* key) const { return static_cast<float>(number(key)); }
    [[nodiscard]] std::optional<float> optionalSingle(const char* key) const {
        if (const Json* value = present(key)) return static_cast<float>(asNumber(*value, key));
        return std::nullopt;
    }
    [[nodiscard]] int integer(const char* key) const {
        const double value = number(key);
        if (std::trunc(value) != value || value < std::numeric_limits<int>::min() ||
            value > std::numeric_limits<int>::max()) {
            throw ASRResultDecodingError(std::string("\"") + key + "\" is not an integer");
        }
        return static_cast<int>(value);
    }
    [[nodiscard]] std::optional<std::vector<std::string>> optionalTexts(const char* key) const {
        const Json* value = present(key);
        if (value == nullptr) return std::nullopt;
        if (!value->is_array()) throw ASRResultDecodingError(std::string("\"") + key + "\" is not a list");
        std::vector<std::string> texts;
        for (const Json& element : *value) texts.push_back(asText(element, key));
        return texts;
    }
    template <typename Record>
    [[nodiscard]] std::optional<std::vector<Record>> optionalRecords(const char* key) const {
        const Json* value = present(key);
        if (value == nullptr) return std::nullopt;
        if (!value->is_array()) throw ASRResultDecodingError(std::string("\"") + key + "\" is not a list");
        std::vector<Record> records;
        for (const Json& element : *value) records.push_back(Record::fromJSON(element));
        return records;
    }

private:
    static std::string asText(const Json& value, const char* key) {
        if (!value.is_string()) throw ASRResultDecodingError(std::string("\"") + key + "\" is not a text");
        return value.get<std::string>();
    }
    static double asNumber(const Json& value, const char* key) {
        if (!value.is_number()) throw ASRResultDecodingError(std::string("\"") + key + "\" is not a number");
        return value.get<double>();
    }

    const Json& object_;
};

bool isSkippedPiece(const std::string& piece) { return piece.empty() || piece == "<blank>" || piece == "<pad>"; }

}  // namespace

// ---------------------------------------------------------------- ASRPerformanceMetrics

Json ASRPerformanceMetrics::toJSON() const {
    Json json{{"preprocessorTime", preprocessorTime}, {"encoderTime", encoderTime},
              {"decoderTime", decoderTime},           {"totalProcessingTime", totalProcessingTime},
              {"rtfx", tolvane::jsonNumber(rtfx)},    {"peakMemoryMB", tolvane::jsonNumber(peakMemoryMB)}};
    if (gpuUtilization) json["gpuUtilization"] = tolvane::jsonNumber(*gpuUtilization);
    return json;
}

std::string ASRPerformanceMetrics::summary() const {
    // fmt formats without the process locale, so the decimal point is always ".".
    const std::string gpu = gpuUtilization ? fmt::format("{:.1f}%", static_cast<double>(*gpuUtilization)) : "N/A";
    return fmt::format(
        "Performance Metrics:\n- Preprocessor: {:.3f}s\n- Encoder: {:.3f}s\n- Decoder: {:.3f}s\n- Total: {:.3f}s\n"
        "- RTFx: {:.1f}x real-time\n- Peak Memory: {:.1f} MB\n- GPU Utilization: {}",
        preprocessorTime, encoderTime, decoderTime, totalProcessingTime, static_cast<double>(rtfx),
        static_cast<double>(peakMemoryMB), gpu);
}

ASRPerformanceMetrics ASRPerformanceMetrics::fromJSON(const Json& value) {
    const Fields f(value, "ASRPerformanceMetrics");
    return ASRPerformanceMetrics{.preprocessorTime = f.number("preprocessorTime"),
                                 .encoderTime = f.number("encoderTime"),
                                 .decoderTime = f.number("decoderTime"),
                                 .totalProcessingTime = f.number("totalProcessingTime"),
                                 .rtfx = f.single("rtfx"),
                                 .peakMemoryMB = f.single("peakMemoryMB"),
                                 .gpuUtilization = f.optionalSingle("gpuUtilization")};
}

// ---------------------------------------------------------------- TokenTiming

Json TokenTiming::toJSON() const {
    return Json{{"token", token},
                {"tokenId", tokenId},
                {"startTime", startTime},
                {"endTime", endTime},
                {"confidence", tolvane::jsonNumber(confidence)}};
}

TokenTiming TokenTiming::fromJSON(const Json& value) {
    const Fields f(value, "TokenTiming");
    return TokenTiming{.token = f.text("token"),
                       .tokenId = f.integer("tokenId"),
                       .startTime = f.number("startTime"),
                       .endTime = f.number("endTime"),
                       .confidence = f.single("confidence")};
}

// ---------------------------------------------------------------- WordTiming

Json WordTiming::toJSON() const { return Json{{"word", word}, {"startTime", startTime}, {"endTime", endTime}}; }

WordTiming WordTiming::fromJSON(const Json& value) {
    const Fields f(value, "WordTiming");
    return WordTiming{.word = f.text("word"), .startTime = f.number("startTime"), .endTime = f.number("endTime")};
}

// ---------------------------------------------------------------- ASRResult

ASRResult ASRResult::withRescoring(std::string newText, std::optional<std::vector<std::string>> detected,
                                   std::optional<std::vector<std::string>> applied) const {
    ASRResult copy = *this;
    copy.text = std::move(newText);
    copy.ctcDetectedTerms = std::move(detected);
    copy.ctcAppliedTerms = std::move(applied);
    return copy;
}

Json ASRResult::toJSON() const {
    Json json{{"text", text},
              {"confidence", tolvane::jsonNumber(confidence)},
              {"duration", duration},
              {"processingTime", processingTime}};
    if (tokenTimings) {
        Json list = Json::array();
        for (const auto& timing : *tokenTimings) list.push_back(timing.toJSON());
        json["tokenTimings"] = std::move(list);
    }
    if (performanceMetrics) json["performanceMetrics"] = performanceMetrics->toJSON();
    if (ctcDetectedTerms) json["ctcDetectedTerms"] = *ctcDetectedTerms;
    if (ctcAppliedTerms) json["ctcAppliedTerms"] = *ctcAppliedTerms;
    return json;
}

ASRResult ASRResult::fromJSON(const Json& value) {
    const Fields f(value, "ASRResult");
    ASRResult result;
    result.text = f.text("text");
    result.confidence = f.single("confidence");
    result.duration = f.number("duration");
    result.processingTime = f.number("processingTime");
    result.tokenTimings = f.optionalRecords<TokenTiming>("tokenTimings");
    if (const Json* metrics = f.present("performanceMetrics")) {
        result.performanceMetrics = ASRPerformanceMetrics::fromJSON(*metrics);
    }
    result.ctcDetectedTerms = f.optionalTexts("ctcDetectedTerms");
    result.ctcAppliedTerms = f.optionalTexts("ctcAppliedTerms");
    return result;
}

// ---------------------------------------------------------------- word timings

std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokens) {
    std::vector<WordTiming> words;
    WordTiming current;
    const auto closeCurrent = [&] {
        std::string word = platform::trimmed(current.word, platform::TrimSet::whitespaces);
        if (!word.empty()) words.push_back(WordTiming{std::move(word), current.startTime, current.endTime});
    };
    for (const auto& token : tokens) {
        if (isSkippedPiece(token.token)) continue;
        const auto rest = afterLeadingWordMarker(token.token);
        if (!rest && !current.word.empty()) {
            current.word += token.token;
            current.endTime = token.endTime;
            continue;
        }
        closeCurrent();
        current = WordTiming{std::string(rest.value_or(token.token)), token.startTime, token.endTime};
    }
    closeCurrent();
    return words;
}

}  // namespace sonarith
