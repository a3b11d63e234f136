#include "whisper/TranscriptionSegment.hpp"

#include <string_view>

#include "base/NumberText.hpp"
#include "whisper/RecordJSON.hpp"

namespace lyrebox {

namespace {

using recordjson::Json;
using recordjson::OrderedJson;

// Mixes one value's hash into a running seed.
void combineRecordHash(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// -0 hashes as +0, the value it equals.
std::size_t hashRecordFloat(float value) { return std::hash<float>{}(value == 0.0F ? 0.0F : value); }

void combineRecordTokens(std::size_t& seed, const std::vector<std::int64_t>& tokens) {
    combineRecordHash(seed, tokens.size());
    for (const std::int64_t token : tokens) combineRecordHash(seed, std::hash<std::int64_t>{}(token));
}

OrderedJson tokenLogProbsJSON(const std::vector<std::map<std::int64_t, float>>& tokenLogProbs) {
    OrderedJson list = OrderedJson::array();
    for (const auto& entry : tokenLogProbs) {
        OrderedJson object = OrderedJson::object();
        for (const auto& [token, logProb] : entry) object[tolvane::numberText(token)] = recordjson::floatJSON(logProb);
        list.push_back(std::move(object));
    }
    return list;
}

std::vector<std::map<std::int64_t, float>> tokenLogProbsFromJSON(const recordjson::Reader& reader) {
    constexpr std::string_view key = "tokenLogProbs";
    std::vector<std::map<std::int64_t, float>> list;
    for (const Json& element : reader.array(key)) {
        if (!element.is_object()) {
            throw RecordDecodingError(RecordDecodingError::Case::typeMismatch,
                                      "\"tokenLogProbs\" entry is not an object");
        }
        std::map<std::int64_t, float> entry;
        for (const auto& [tokenText, logProb] : element.items()) {
            const auto token = tolvane::parseDecimalInteger(tokenText);
            if (!token) {
                throw RecordDecodingError(RecordDecodingError::Case::dataCorrupted,
                                          "\"tokenLogProbs\" key \"" + tokenText + "\" is not a decimal integer");
            }
            entry[*token] = recordjson::asFloat(logProb, key);
        }
        list.push_back(std::move(entry));
    }
    return list;
}

}  // namespace

OrderedJson WordTiming::toJSON() const {
    OrderedJson value = OrderedJson::object();
    value["word"] = word;
    value["tokens"] = recordjson::integerListJSON(tokens);
    value["start"] = recordjson::floatJSON(start);
    value["end"] = recordjson::floatJSON(end);
    value["probability"] = recordjson::floatJSON(probability);
    return value;
}

WordTiming WordTiming::fromJSON(const Json& value) {
    const recordjson::Reader reader(value, "WordTiming");
    return WordTiming{
        .word = reader.text("word"),
        .tokens = recordjson::integerList(reader, "tokens"),
        .start = recordjson::floatField(reader, "start"),
        .end = recordjson::floatField(reader, "end"),
        .probability = recordjson::floatField(reader, "probability"),
    };
}

OrderedJson TranscriptionSegment::toJSON() const {
    OrderedJson value = OrderedJson::object();
    value["id"] = id;
    value["seek"] = seek;
    value["start"] = recordjson::floatJSON(start);
    value["end"] = recordjson::floatJSON(end);
    value["text"] = text;
    value["tokens"] = recordjson::integerListJSON(tokens);
    value["tokenLogProbs"] = tokenLogProbsJSON(tokenLogProbs);
    value["temperature"] = recordjson::floatJSON(temperature);
    value["avgLogprob"] = recordjson::floatJSON(avgLogprob);
    value["compressionRatio"] = recordjson::floatJSON(compressionRatio);
    value["noSpeechProb"] = recordjson::floatJSON(noSpeechProb);
    if (words) {
        OrderedJson list = OrderedJson::array();
        for (const WordTiming& word : *words) list.push_back(word.toJSON());
        value["words"] = std::move(list);
    }
    return value;
}

TranscriptionSegment TranscriptionSegment::fromJSON(const Json& value) {
    const recordjson::Reader reader(value, "TranscriptionSegment");
    TranscriptionSegment segment{
        .id = reader.integer("id"),
        .seek = reader.integer("seek"),
        .start = recordjson::floatField(reader, "start"),
        .end = recordjson::floatField(reader, "end"),
        .text = reader.text("text"),
        .tokens = recordjson::integerList(reader, "tokens"),
        .tokenLogProbs = tokenLogProbsFromJSON(reader),
        .temperature = recordjson::floatField(reader, "temperature"),
        .avgLogprob = recordjson::floatField(reader, "avgLogprob"),
        .compressionRatio = recordjson::floatField(reader, "compressionRatio"),
        .noSpeechProb = recordjson::floatField(reader, "noSpeechProb"),
        .words = std::nullopt,
    };
    if (reader.present("words")) {
        std::vector<WordTiming> words;
        for (const Json& word : reader.array("words")) words.push_back(WordTiming::fromJSON(word));
        segment.words = std::move(words);
    }
    return segment;
}

OrderedJson toJSON(const std::vector<TranscriptionSegment>& segments) {
    OrderedJson list = OrderedJson::array();
    for (const TranscriptionSegment& segment : segments) list.push_back(segment.toJSON());
    return list;
}

std::vector<TranscriptionSegment> segmentsFromJSON(const Json& value) {
    if (!value.is_array()) {
        throw RecordDecodingError(RecordDecodingError::Case::typeMismatch, "\"segments\" is not an array");
    }
    std::vector<TranscriptionSegment> segments;
    for (const Json& segment : value) segments.push_back(TranscriptionSegment::fromJSON(segment));
    return segments;
}

}  // namespace lyrebox

std::size_t std::hash<lyrebox::WordTiming>::operator()(const lyrebox::WordTiming& word) const noexcept {
    std::size_t seed = 0;
    lyrebox::combineRecordHash(seed, std::hash<std::string>{}(word.word));
    lyrebox::combineRecordTokens(seed, word.tokens);
    lyrebox::combineRecordHash(seed, lyrebox::hashRecordFloat(word.start));
    lyrebox::combineRecordHash(seed, lyrebox::hashRecordFloat(word.end));
    lyrebox::combineRecordHash(seed, lyrebox::hashRecordFloat(word.probability));
    return seed;
}

std::size_t std::hash<lyrebox::TranscriptionSegment>::operator()(
    const lyrebox::TranscriptionSegment& segment) const noexcept {
    using lyrebox::combineRecordHash;
    using lyrebox::hashRecordFloat;
    std::size_t seed = 0;
    combineRecordHash(seed, std::hash<std::int64_t>{}(segment.id));
    combineRecordHash(seed, std::hash<std::int64_t>{}(segment.seek));
    combineRecordHash(seed, hashRecordFloat(segment.start));
    combineRecordHash(seed, hashRecordFloat(segment.end));
    combineRecordHash(seed, std::hash<std::string>{}(segment.text));
    lyrebox::combineRecordTokens(seed, segment.tokens);
    combineRecordHash(seed, segment.tokenLogProbs.size());
    for (const auto& entry : segment.tokenLogProbs) {
        combineRecordHash(seed, entry.size());
        for (const auto& [token, logProb] : entry) {
            combineRecordHash(seed, std::hash<std::int64_t>{}(token));
            combineRecordHash(seed, hashRecordFloat(logProb));
        }
    }
    combineRecordHash(seed, hashRecordFloat(segment.temperature));
    combineRecordHash(seed, hashRecordFloat(segment.avgLogprob));
    combineRecordHash(seed, hashRecordFloat(segment.compressionRatio));
    combineRecordHash(seed, hashRecordFloat(segment.noSpeechProb));
    combineRecordHash(seed, segment.words ? 1 : 0);
    if (segment.words) {
        combineRecordHash(seed, segment.words->size());
        for (const auto& word : *segment.words) combineRecordHash(seed, std::hash<lyrebox::WordTiming>{}(word));
    }
    return seed;
}
