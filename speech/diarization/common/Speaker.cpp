#include "speech/diarization/common/Speaker.hpp"

#include "base/JSONEncoder.hpp"
#include "base/JSONFieldReader.hpp"
#include "base/NumberText.hpp"
#include "platform/crypto/Crypto.hpp"
#include "speech/diarization/common/DiarizationResult.hpp"
#include "speech/diarization/common/VDSPOperations.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

namespace sonarith {

namespace {

using Reader = tolvane::detail::JSONFieldReader<DiarizationRecordDecodingError>;

constexpr float qualityGate = 0.01f;  // least sum of squares an embedding needs
constexpr tolvane::JSONDateForm dateForm = tolvane::JSONDateForm::millisecondsSince1970;

float sumOfSquares(const std::vector<float>& v) {
    float sum = 0;
    for (float x : v) sum += x * x;
    return sum;
}

nlohmann::json floatArray(const std::vector<float>& values) {
    nlohmann::json array = nlohmann::json::array();
    for (float x : values) array.push_back(tolvane::jsonNumber(x));
    return array;
}

std::vector<float> readFloatArray(const Reader& reader, const char* key) {
    const nlohmann::json& value = reader.required(key);
    if (!value.is_array()) throw DiarizationRecordDecodingError(std::string("\"") + key + "\" is not an array");
    std::vector<float> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        if (!element.is_number()) {
            throw DiarizationRecordDecodingError(std::string("\"") + key + "\" holds a value that is not a number");
        }
        out.push_back(static_cast<float>(element.get<double>()));
    }
    return out;
}

nlohmann::json dateValue(const tolvane::Date& date) {
    static const tolvane::JSONEncoder encoder({.dateForm = dateForm});
    return encoder.dateValue(date);
}

// 63 bits of SHA-256 over a per-process random key and the text: the same
// number for one text throughout a run, never negative.
std::int64_t keyedHash(const std::string& text) {
    static const platform::Bytes key = [] {
        try {
            return platform::randomBytes(16);
        } catch (const platform::CryptoError&) {
            return platform::Bytes(16, 0);  // still one fixed number per text in this run
        }
    }();
    platform::Bytes input = key;
    input.insert(input.end(), text.begin(), text.end());
    const auto digest = platform::sha256(input);
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) value = (value << 8) | digest[i];
    return static_cast<std::int64_t>(value & 0x7FFF'FFFF'FFFF'FFFFull);
}

}  // namespace

// MARK: - RawEmbedding

RawEmbedding::RawEmbedding(tolvane::UUID segmentId, const std::vector<float>& embedding, tolvane::Date timestamp)
    : segmentId(segmentId), embedding(VDSPOperations::l2Normalize(embedding)), timestamp(timestamp) {}

nlohmann::json RawEmbedding::jsonValue() const {
    nlohmann::json object = nlohmann::json::object();
    object["segmentId"] = segmentId.uuidString();
    object["embedding"] = floatArray(embedding);
    object["timestamp"] = dateValue(timestamp);
    return object;
}

RawEmbedding RawEmbedding::fromJSON(const nlohmann::json& value) {
    const Reader reader(value, "RawEmbedding");
    RawEmbedding raw(reader.uuid("segmentId"), {}, reader.date("timestamp", dateForm));
    raw.embedding = readFloatArray(reader, "embedding");  // as stored, not normalised again
    return raw;
}

// MARK: - Speaker

Speaker::Speaker(SpeakerParameters parameters)
    : id(parameters.id ? std::move(*parameters.id) : tolvane::UUID().uuidString()),
      name(parameters.name ? std::move(*parameters.name) : id),
      currentEmbedding(VDSPOperations::l2Normalize(parameters.currentEmbedding)),
      duration(parameters.duration),
      isPermanent(parameters.isPermanent) {
    const tolvane::Date now;
    createdAt = parameters.createdAt.value_or(now);
    updatedAt = parameters.updatedAt.value_or(now);
}

void Speaker::addRawEmbedding(const RawEmbedding& raw) {
    if (!(sumOfSquares(raw.embedding) > qualityGate)) return;
    if (rawEmbeddings.size() >= maxRawEmbeddings) rawEmbeddings.erase(rawEmbeddings.begin());
    rawEmbeddings.push_back(raw);
    recalculateMainEmbedding();
}

void Speaker::updateMainEmbedding(float segmentDuration, const std::vector<float>& embedding,
                                  const tolvane::UUID& segmentId, float alpha) {
    if (!(sumOfSquares(embedding) > qualityGate)) return;
    const std::vector<float> normalized = VDSPOperations::l2Normalize(embedding);
    addRawEmbedding(RawEmbedding(segmentId, normalized, tolvane::Date()));
    if (currentEmbedding.size() == normalized.size()) {
        for (std::size_t i = 0; i < normalized.size(); ++i) {
            currentEmbedding[i] = alpha * currentEmbedding[i] + (1 - alpha) * normalized[i];
        }
        currentEmbedding = VDSPOperations::l2Normalize(currentEmbedding);
    }
    duration += segmentDuration;
    updatedAt = tolvane::Date();
    updateCount += 1;
}

void Speaker::recalculateMainEmbedding() {
    if (rawEmbeddings.empty() || rawEmbeddings.front().embedding.empty()) return;
    const std::size_t length = rawEmbeddings.front().embedding.size();
    std::vector<float> sum(length, 0);
    std::size_t counted = 0;
    for (const auto& raw : rawEmbeddings) {
        if (raw.embedding.size() != length) continue;
        for (std::size_t i = 0; i < length; ++i) sum[i] += raw.embedding[i];
        ++counted;
    }
    for (float& x : sum) x /= static_cast<float>(counted);
    currentEmbedding = VDSPOperations::l2Normalize(sum);
    updatedAt = tolvane::Date();
}

std::optional<RawEmbedding> Speaker::removeRawEmbedding(const tolvane::UUID& segmentId) {
    const auto it = std::find_if(rawEmbeddings.begin(), rawEmbeddings.end(),
                                 [&](const RawEmbedding& raw) { return raw.segmentId == segmentId; });
    if (it == rawEmbeddings.end()) return std::nullopt;
    RawEmbedding removed = *it;
    rawEmbeddings.erase(it);
    recalculateMainEmbedding();
    return removed;
}

void Speaker::mergeWith(const Speaker& other, const std::optional<std::string>& keepName) {
    std::vector<RawEmbedding> merged = rawEmbeddings;
    merged.insert(merged.end(), other.rawEmbeddings.begin(), other.rawEmbeddings.end());
    if (merged.size() > maxRawEmbeddings) {
        std::stable_sort(merged.begin(), merged.end(),
                         [](const RawEmbedding& a, const RawEmbedding& b) { return a.timestamp > b.timestamp; });
        merged.erase(merged.begin() + static_cast<std::ptrdiff_t>(maxRawEmbeddings), merged.end());
    }
    rawEmbeddings = std::move(merged);
    duration += other.duration;
    if (keepName) name = *keepName;
    recalculateMainEmbedding();
    updatedAt = tolvane::Date();
    updateCount += other.updateCount;
}

SendableSpeaker Speaker::toSendable() const { return SendableSpeaker(*this); }

nlohmann::json Speaker::jsonValue() const {
    nlohmann::json object = nlohmann::json::object();
    object["id"] = id;
    object["name"] = name;
    object["currentEmbedding"] = floatArray(currentEmbedding);
    object["duration"] = tolvane::jsonNumber(duration);
    object["createdAt"] = dateValue(createdAt);
    object["updatedAt"] = dateValue(updatedAt);
    object["updateCount"] = updateCount;
    nlohmann::json history = nlohmann::json::array();
    for (const auto& raw : rawEmbeddings) history.push_back(raw.jsonValue());
    object["rawEmbeddings"] = std::move(history);
    object["isPermanent"] = isPermanent;
    return object;
}

Speaker Speaker::fromJSON(const nlohmann::json& value) {
    const Reader reader(value, "Speaker");
    Speaker speaker({.id = reader.text("id"), .name = reader.text("name")});
    speaker.currentEmbedding = readFloatArray(reader, "currentEmbedding");
    speaker.duration = static_cast<float>(reader.number("duration"));
    speaker.createdAt = reader.date("createdAt", dateForm);
    speaker.updatedAt = reader.date("updatedAt", dateForm);
    speaker.updateCount = reader.integer("updateCount");
    const nlohmann::json& history = reader.required("rawEmbeddings");
    if (!history.is_array()) throw DiarizationRecordDecodingError("\"rawEmbeddings\" is not an array");
    for (const auto& entry : history) speaker.rawEmbeddings.push_back(RawEmbedding::fromJSON(entry));
    speaker.isPermanent = reader.boolean("isPermanent");
    return speaker;
}

// MARK: - SendableSpeaker

SendableSpeaker::SendableSpeaker(std::int64_t id, std::string name, float duration, std::vector<float> mainEmbedding,
                                 tolvane::Date createdAt, tolvane::Date updatedAt)
    : id(id),
      name(std::move(name)),
      duration(duration),
      mainEmbedding(std::move(mainEmbedding)),
      createdAt(createdAt),
      updatedAt(updatedAt) {}

namespace {

std::int64_t numericIdentifier(const std::string& id) {
    if (const auto number = tolvane::parseDecimalInteger(id)) return *number;
    return keyedHash(id);
}

}  // namespace

SendableSpeaker::SendableSpeaker(const Speaker& speaker)
    : SendableSpeaker(numericIdentifier(speaker.id), speaker.name, speaker.duration, speaker.currentEmbedding,
                      speaker.createdAt, speaker.updatedAt) {}

std::string SendableSpeaker::label() const { return name.empty() ? "Speaker #" + tolvane::numberText(id) : name; }

}  // namespace sonarith
