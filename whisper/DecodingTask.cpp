#include "whisper/DecodingTask.hpp"

#include "whisper/RecordJSON.hpp"

namespace lyrebox {

using recordjson::Json;
using recordjson::OrderedJson;

std::string_view description(DecodingTask task) { return rawValue(task); }

OrderedJson toJSON(DecodingTask task) {
    OrderedJson value = OrderedJson::object();
    value[std::string(rawValue(task))] = OrderedJson::object();
    return value;
}

DecodingTask decodingTaskFromJSON(const Json& value, std::string codingPath) {
    using Case = RecordDecodingError::Case;
    if (!value.is_object()) throw RecordDecodingError(Case::typeMismatch, "DecodingTask is not an object", codingPath);
    std::optional<DecodingTask> found;
    std::size_t count = 0;
    for (const DecodingTask task : allCases<DecodingTask>) {
        if (value.contains(rawValue(task))) {
            found = task;
            ++count;
        }
    }
    if (count != 1) {
        throw RecordDecodingError(Case::typeMismatch, "Invalid number of keys found, expected one.", codingPath);
    }
    const std::string_view key = rawValue(*found);
    if (!value.at(key).is_object()) {
        throw RecordDecodingError(Case::typeMismatch, "\"" + std::string(key) + "\" is not an object", codingPath);
    }
    return *found;
}

OrderedJson toJSON(ChunkingStrategy strategy) { return std::string(rawValue(strategy)); }

ChunkingStrategy chunkingStrategyFromJSON(const Json& value) {
    using Case = RecordDecodingError::Case;
    if (!value.is_string()) throw RecordDecodingError(Case::typeMismatch, "ChunkingStrategy is not a string");
    const auto& text = value.get_ref<const std::string&>();
    const auto strategy = fromRaw<ChunkingStrategy>(text);
    if (!strategy) {
        throw RecordDecodingError(Case::dataCorrupted,
                                  "Cannot initialize ChunkingStrategy from invalid String value " + text);
    }
    return *strategy;
}

}  // namespace lyrebox
