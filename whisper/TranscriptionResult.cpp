#include "whisper/TranscriptionResult.hpp"

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "base/NumberText.hpp"
#include "whisper/RecordJSON.hpp"
#include "whisper/quorvexcore/Logging.hpp"

namespace lyrebox {

namespace {

using recordjson::Json;
using recordjson::OrderedJson;

// printf formatting; no code of this program sets a locale, so numbers come
// out in the C locale, and infinities and NaN as the C library prints them.
[[gnu::format(printf, 1, 2)]] std::string resultPrintf(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list measuring;
    va_copy(measuring, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, arguments);
        text.resize(static_cast<std::size_t>(length));
    }
    va_end(arguments);
    return text;
}

TranscriptionResultStruct readTranscriptionResultFields(const Json& value, bool seekTimeKeyRequired) {
    const recordjson::Reader reader(value, "TranscriptionResult");
    TranscriptionResultStruct fields;
    fields.text = reader.text("text");
    fields.segments = segmentsFromJSON(reader.required("segments"));
    fields.language = reader.text("language");
    fields.timings = TranscriptionTimings::fromJSON(reader.required("timings"));
    if (seekTimeKeyRequired && !value.contains("seekTime")) {
        throw RecordDecodingError(RecordDecodingError::Case::keyNotFound, "\"seekTime\" is missing");
    }
    if (const Json* seekTime = reader.present("seekTime")) fields.seekTime = recordjson::asFloat(*seekTime, "seekTime");
    return fields;
}

// A value of the report with `places` decimals; a NaN reads "nan" whatever
// its sign (0 / 0 is a negative NaN on some processors).
std::string reportDecimal(double value, int places) {
    return resultPrintf("%.*f", places, std::isnan(value) ? std::fabs(value) : value);
}

// The 31 lines of the timing report, joined by newlines.
std::string transcriptionTimingsReport(const TranscriptionTimings& t, std::int64_t totalTokens) {
    // The larger of the two; the loop time when they cannot be compared.
    const double totalMilliseconds = 1000 * (t.fullPipeline >= t.decodingLoop ? t.fullPipeline : t.decodingLoop);
    std::string report = "---- Transcription Timings ----";
    const auto stageLine = [&](const char* label, double time, double runs) {
        report += resultPrintf("\n%-21s", label);
        report += quorvexcore::Logging::formatTimeWithPercentage(time, runs, totalMilliseconds);
    };
    const auto summaryLine = [&](const char* label, const std::string& value) {
        report += resultPrintf("\n%-31s", label);
        report += value;
    };
    stageLine("Audio Load:", t.audioLoading, 1);
    stageLine("Audio Processing:", t.audioProcessing, t.totalAudioProcessingRuns);
    stageLine("Mels:", t.logmels, t.totalLogmelRuns);
    stageLine("Encoding:", t.encoding, t.totalEncodingRuns);
    stageLine("Matrices Init:", t.decodingInit, 1);
    stageLine("Prefill:", t.prefill, 1);
    stageLine("Decoding:", t.decodingPredictions, t.totalDecodingLoops);
    stageLine("Non-inference:", t.decodingNonPrediction, t.totalDecodingLoops);
    stageLine("- Logit Filtering:", t.decodingFiltering, t.totalDecodingLoops);
    stageLine("- Sampling:", t.decodingSampling, t.totalDecodingLoops);
    stageLine("- Kv Caching:", t.decodingKvCaching, t.totalKVUpdateRuns);
    stageLine("- Word Timestamps:", t.decodingWordTimestamps, t.totalTimestampAlignmentRuns);
    stageLine("- Windowing:", t.decodingWindowing - t.decodingWordTimestamps, t.totalDecodingWindows);
    stageLine("Fallbacks:", t.decodingFallback, t.totalDecodingFallbacks);
    stageLine("Decoding Full Loop:", t.decodingLoop, t.totalDecodingLoops);
    report += "\n-------------------------------";
    summaryLine("Model Load Time:", reportDecimal(t.modelLoading, 2) + " seconds");
    summaryLine("- Prewarm:", reportDecimal(t.prewarmLoadTime, 2) + " seconds");
    summaryLine("- Encoder:", reportDecimal(t.encoderLoadTime, 2) + " seconds");
    summaryLine("- Decoder:", reportDecimal(t.decoderLoadTime, 2) + " seconds");
    summaryLine("- Tokenizer:", reportDecimal(t.tokenizerLoadTime, 2) + " seconds");
    summaryLine("Inference Duration (Global):", reportDecimal(t.fullPipeline, 2) + " seconds");
    summaryLine("- Decoding Loop (Avg/window):",
                reportDecimal(t.decodingLoop / t.totalAudioProcessingRuns, 2) + " seconds");
    summaryLine("- Audio Windows:", reportDecimal(t.totalAudioProcessingRuns, 2));
    summaryLine("Time to first token:", reportDecimal(t.firstTokenTime - t.pipelineStart, 2) + " seconds");
    summaryLine("Total Tokens:", tolvane::numberText(totalTokens));
    summaryLine("Tokens per Second:", reportDecimal(t.totalDecodingLoops / t.fullPipeline, 2) + " tok/s");
    summaryLine("Real Time Factor:", reportDecimal(t.fullPipeline / t.inputAudioSeconds, 3));
    summaryLine("Speed Factor:", reportDecimal(1 / (t.fullPipeline / t.inputAudioSeconds), 3));
    summaryLine("Fallbacks:", tolvane::numberText(t.totalDecodingFallbacks));
    return report;
}

}  // namespace

OrderedJson TranscriptionResultStruct::toJSON() const {
    OrderedJson value = OrderedJson::object();
    value["text"] = text;
    value["segments"] = lyrebox::toJSON(segments);
    value["language"] = language;
    value["timings"] = timings.toJSON();
    if (seekTime) value["seekTime"] = recordjson::floatJSON(*seekTime);
    return value;
}

TranscriptionResultStruct TranscriptionResultStruct::fromJSON(const Json& value) {
    return readTranscriptionResultFields(value, false);
}

TranscriptionResult::TranscriptionResult(TranscriptionResultStruct fields)
    : text_(std::move(fields.text)),
      segments_(std::move(fields.segments)),
      language_(std::move(fields.language)),
      timings_(fields.timings),
      seekTime_(fields.seekTime) {}

TranscriptionResult::TranscriptionResult(const Json& value)
    : TranscriptionResult(readTranscriptionResultFields(value, true)) {}

std::string TranscriptionResult::text() const { return text_.wrappedValue(); }
void TranscriptionResult::setText(std::string text) { text_.setWrappedValue(std::move(text)); }
void TranscriptionResult::modifyText(const std::function<void(std::string&)>& change) { text_.modify(change); }

std::vector<TranscriptionSegment> TranscriptionResult::segments() const { return segments_.wrappedValue(); }
void TranscriptionResult::setSegments(std::vector<TranscriptionSegment> segments) {
    segments_.setWrappedValue(std::move(segments));
}
void TranscriptionResult::modifySegments(const std::function<void(std::vector<TranscriptionSegment>&)>& change) {
    segments_.modify(change);
}

std::string TranscriptionResult::language() const { return language_.wrappedValue(); }
void TranscriptionResult::setLanguage(std::string language) { language_.setWrappedValue(std::move(language)); }
void TranscriptionResult::modifyLanguage(const std::function<void(std::string&)>& change) { language_.modify(change); }

TranscriptionTimings TranscriptionResult::timings() const { return timings_.wrappedValue(); }
void TranscriptionResult::setTimings(TranscriptionTimings timings) { timings_.setWrappedValue(timings); }
void TranscriptionResult::modifyTimings(const std::function<void(TranscriptionTimings&)>& change) {
    timings_.modify(change);
}

std::optional<float> TranscriptionResult::seekTime() const { return seekTime_.wrappedValue(); }
void TranscriptionResult::setSeekTime(std::optional<float> seekTime) { seekTime_.setWrappedValue(seekTime); }
void TranscriptionResult::modifySeekTime(const std::function<void(std::optional<float>&)>& change) {
    seekTime_.modify(change);
}

std::vector<WordTiming> TranscriptionResult::allWords() const {
    std::vector<WordTiming> words;
    for (const TranscriptionSegment& segment : segments_.wrappedValue()) {
        if (segment.words) words.insert(words.end(), segment.words->begin(), segment.words->end());
    }
    return words;
}

void TranscriptionResult::logSegments() const {
    const auto segments = segments_.wrappedValue();
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto& segment = segments[i];
        quorvexcore::Logging::debug(resultPrintf("[Segment %zu] [%.2f --> %.2f] ", i,
                                                 static_cast<double>(segment.start), static_cast<double>(segment.end)) +
                                    segment.text);
    }
}

void TranscriptionResult::logTimings() const {
    const TranscriptionTimings timings = timings_.wrappedValue();
    std::int64_t totalTokens = 0;
    for (const TranscriptionSegment& segment : segments_.wrappedValue()) {
        totalTokens += static_cast<std::int64_t>(segment.tokens.size());
    }
    quorvexcore::Logging::info(transcriptionTimingsReport(timings, totalTokens));
}

OrderedJson TranscriptionResult::toJSON() const {
    TranscriptionResultStruct fields{
        .text = text_.wrappedValue(),
        .segments = segments_.wrappedValue(),
        .language = language_.wrappedValue(),
        .timings = timings_.wrappedValue(),
        .seekTime = seekTime_.wrappedValue(),
    };
    OrderedJson value = fields.toJSON();
    // Unlike the plain struct, a result always writes the key.
    if (!fields.seekTime) value["seekTime"] = nullptr;
    return value;
}

}  // namespace lyrebox
