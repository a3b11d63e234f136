#include "whisper/DecodingOptions.hpp"

#include <cmath>
#include <limits>

#include "whisper/RecordJSON.hpp"

namespace lyrebox {

namespace {

using recordjson::Json;
using recordjson::OrderedJson;
using recordjson::Reader;

// t × 16,000 rounded half away from zero; NaN gives 0, values beyond the
// 64-bit range saturate.
std::int64_t seekClipSamplePosition(float seconds) {
    const double samples = std::round(static_cast<double>(seconds) * 16000.0);
    if (std::isnan(samples)) return 0;
    // 2^63 is exactly representable; every double below it converts.
    constexpr double limit = 9223372036854775808.0;
    if (samples >= limit) return std::numeric_limits<std::int64_t>::max();
    if (samples < -limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(samples);
}

int decodingOptionsInt(std::int64_t value, std::string_view key) {
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
        throw RecordDecodingError(RecordDecodingError::Case::dataCorrupted,
                                  "\"" + std::string(key) + "\" does not fit in an integer", std::string(key));
    }
    return static_cast<int>(value);
}

std::optional<float> optionalDecodingFloat(const Reader& reader, std::string_view key) {
    if (const Json* value = reader.present(key)) return recordjson::asFloat(*value, key);
    return std::nullopt;
}

std::optional<std::vector<std::int64_t>> optionalDecodingTokens(const Reader& reader, std::string_view key) {
    if (!reader.present(key)) return std::nullopt;
    return recordjson::integerList(reader, key);
}

}  // namespace

DecodingOptions::DecodingOptions(const Init& init)
    : verbose(init.verbose),
      task(init.task),
      language(init.language),
      temperature(init.temperature),
      temperatureIncrementOnFallback(init.temperatureIncrementOnFallback),
      temperatureFallbackCount(init.temperatureFallbackCount),
      sampleLength(init.sampleLength),
      topK(init.topK),
      usePrefillPrompt(init.usePrefillPrompt),
      usePrefillCache(init.usePrefillCache),
      detectLanguage(init.detectLanguage.value_or(!init.usePrefillPrompt)),
      skipSpecialTokens(init.skipSpecialTokens),
      withoutTimestamps(init.withoutTimestamps),
      wordTimestamps(init.wordTimestamps),
      maxInitialTimestamp(init.maxInitialTimestamp),
      maxWindowSeek(init.maxWindowSeek),
      clipTimestamps(init.clipTimestamps),
      windowClipTime(init.windowClipTime),
      promptTokens(init.promptTokens),
      prefixTokens(init.prefixTokens),
      suppressBlank(init.suppressBlank),
      supressTokens(init.supressTokens.value_or(std::vector<std::int64_t>{})),
      compressionRatioThreshold(init.compressionRatioThreshold),
      logProbThreshold(init.logProbThreshold),
      firstTokenLogProbThreshold(init.firstTokenLogProbThreshold),
      noSpeechThreshold(init.noSpeechThreshold),
      concurrentWorkerCount(init.concurrentWorkerCount.value_or(16)),
      chunkingStrategy(init.chunkingStrategy) {}

std::vector<std::pair<std::int64_t, std::int64_t>> DecodingOptions::prepareSeekClips(
    std::int64_t contentFrames) const {
    std::vector<std::int64_t> positions;
    for (const float seconds : clipTimestamps) positions.push_back(seekClipSamplePosition(seconds));
    if (positions.empty()) positions.push_back(0);
    if (positions.size() % 2 == 1) positions.push_back(contentFrames);
    std::vector<std::pair<std::int64_t, std::int64_t>> clips;
    for (std::size_t i = 0; i + 1 < positions.size(); i += 2) clips.emplace_back(positions[i], positions[i + 1]);
    return clips;
}

std::string DecodingOptions::toJSON() const {
    OrderedJson value = OrderedJson::object();
    const auto optionalFloat = [&](std::string_view key, const std::optional<float>& number) {
        if (number) value[std::string(key)] = recordjson::floatJSON(*number);
    };
    const auto optionalTokens = [&](std::string_view key, const std::optional<std::vector<std::int64_t>>& tokens) {
        if (tokens) value[std::string(key)] = recordjson::integerListJSON(*tokens);
    };
    value["verbose"] = verbose;
    value["task"] = lyrebox::toJSON(task);
    if (language) value["language"] = *language;
    value["temperature"] = recordjson::floatJSON(temperature);
    value["temperatureIncrementOnFallback"] = recordjson::floatJSON(temperatureIncrementOnFallback);
    value["temperatureFallbackCount"] = temperatureFallbackCount;
    value["sampleLength"] = sampleLength;
    value["topK"] = topK;
    value["usePrefillPrompt"] = usePrefillPrompt;
    value["usePrefillCache"] = usePrefillCache;
    value["detectLanguage"] = detectLanguage;
    value["skipSpecialTokens"] = skipSpecialTokens;
    value["withoutTimestamps"] = withoutTimestamps;
    value["wordTimestamps"] = wordTimestamps;
    optionalFloat("maxInitialTimestamp", maxInitialTimestamp);
    if (maxWindowSeek) value["maxWindowSeek"] = *maxWindowSeek;
    OrderedJson clips = OrderedJson::array();
    for (const float seconds : clipTimestamps) clips.push_back(recordjson::floatJSON(seconds));
    value["clipTimestamps"] = std::move(clips);
    value["windowClipTime"] = recordjson::floatJSON(windowClipTime);
    optionalTokens("promptTokens", promptTokens);
    optionalTokens("prefixTokens", prefixTokens);
    value["suppressBlank"] = suppressBlank;
    value["supressTokens"] = recordjson::integerListJSON(supressTokens);
    optionalFloat("compressionRatioThreshold", compressionRatioThreshold);
    optionalFloat("logProbThreshold", logProbThreshold);
    optionalFloat("firstTokenLogProbThreshold", firstTokenLogProbThreshold);
    optionalFloat("noSpeechThreshold", noSpeechThreshold);
    value["concurrentWorkerCount"] = concurrentWorkerCount;
    if (chunkingStrategy) value["chunkingStrategy"] = lyrebox::toJSON(*chunkingStrategy);
    return tolvane::JSONEncoder(tolvane::JSONEncoder::Options{}).encode(value);
}

DecodingOptions DecodingOptions::fromJSON(std::string_view text) {
    const Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) {
        throw RecordDecodingError(RecordDecodingError::Case::dataCorrupted, "The given data was not valid JSON.");
    }
    const Reader reader(value, "DecodingOptions");
    DecodingOptions options;
    options.verbose = reader.boolean("verbose");
    options.task = decodingTaskFromJSON(reader.required("task"), "task");
    options.language = reader.optionalText("language");
    options.temperature = recordjson::floatField(reader, "temperature");
    options.temperatureIncrementOnFallback = recordjson::floatField(reader, "temperatureIncrementOnFallback");
    options.temperatureFallbackCount =
        decodingOptionsInt(reader.integer("temperatureFallbackCount"), "temperatureFallbackCount");
    options.sampleLength = decodingOptionsInt(reader.integer("sampleLength"), "sampleLength");
    options.topK = decodingOptionsInt(reader.integer("topK"), "topK");
    options.usePrefillPrompt = reader.boolean("usePrefillPrompt");
    options.usePrefillCache = reader.boolean("usePrefillCache");
    options.detectLanguage = reader.boolean("detectLanguage");
    options.skipSpecialTokens = reader.boolean("skipSpecialTokens");
    options.withoutTimestamps = reader.boolean("withoutTimestamps");
    options.wordTimestamps = reader.boolean("wordTimestamps");
    options.maxInitialTimestamp = optionalDecodingFloat(reader, "maxInitialTimestamp");
    if (const auto seek = reader.optionalInteger("maxWindowSeek")) {
        options.maxWindowSeek = decodingOptionsInt(*seek, "maxWindowSeek");
    }
    options.clipTimestamps.clear();
    for (const Json& element : reader.array("clipTimestamps")) {
        options.clipTimestamps.push_back(recordjson::asFloat(element, "clipTimestamps"));
    }
    options.windowClipTime = recordjson::floatField(reader, "windowClipTime");
    options.promptTokens = optionalDecodingTokens(reader, "promptTokens");
    options.prefixTokens = optionalDecodingTokens(reader, "prefixTokens");
    options.suppressBlank = reader.boolean("suppressBlank");
    options.supressTokens = recordjson::integerList(reader, "supressTokens");
    options.compressionRatioThreshold = optionalDecodingFloat(reader, "compressionRatioThreshold");
    options.logProbThreshold = optionalDecodingFloat(reader, "logProbThreshold");
    options.firstTokenLogProbThreshold = optionalDecodingFloat(reader, "firstTokenLogProbThreshold");
    options.noSpeechThreshold = optionalDecodingFloat(reader, "noSpeechThreshold");
    options.concurrentWorkerCount =
        decodingOptionsInt(reader.integer("concurrentWorkerCount"), "concurrentWorkerCount");
    options.chunkingStrategy.reset();
    if (const Json* strategy = reader.present("chunkingStrategy")) {
        try {
            options.chunkingStrategy = chunkingStrategyFromJSON(*strategy);
        } catch (const RecordDecodingError& error) {
            throw RecordDecodingError(error.errorCase(), "\"chunkingStrategy\": " + error.detail(), "chunkingStrategy");
        }
    }
    return options;
}

}  // namespace lyrebox
