#pragma once
// What the decoder does with the speech, and how long audio is cut before
// transcription. Both travel in the decoding options.
//
// JSON: a `DecodingTask` is an object with exactly one member, named after
// the case, whose value is an empty object ({"translate" : {}}); other members
// are ignored on reading, and none or both case names fail with
// "Invalid number of keys found, expected one.". A `ChunkingStrategy` is its
// bare string, "none" or "vad", case-sensitive.

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/EnumTable.hpp"

namespace lyrebox {

using tolvane::allCases;
using tolvane::fromRaw;
using tolvane::rawValue;

enum class DecodingTask { transcribe, translate };
constexpr auto enumTable(DecodingTask) {
    using enum DecodingTask;
    return tolvane::enumRawValues<DecodingTask>({{transcribe, "transcribe"}, {translate, "translate"}});
}

// "transcribe" or "translate".
[[nodiscard]] std::string_view description(DecodingTask task);

[[nodiscard]] nlohmann::ordered_json toJSON(DecodingTask task);
// Throws RecordDecodingError: typeMismatch for a value that is not an object,
// for no or two case members ("Invalid number of keys found, expected one.",
// carrying `codingPath`) and for a case member whose value is not an object.
[[nodiscard]] DecodingTask decodingTaskFromJSON(const nlohmann::json& value, std::string codingPath = {});

enum class ChunkingStrategy { none, vad };
constexpr auto enumTable(ChunkingStrategy) {
    using enum ChunkingStrategy;
    return tolvane::enumRawValues<ChunkingStrategy>({{none, "none"}, {vad, "vad"}});
}

[[nodiscard]] nlohmann::ordered_json toJSON(ChunkingStrategy strategy);
// Throws RecordDecodingError: typeMismatch for a value that is not a string,
// dataCorrupted for any string but "none" and "vad".
[[nodiscard]] ChunkingStrategy chunkingStrategyFromJSON(const nlohmann::json& value);

}  // namespace lyrebox

// A strategy hashes as its string value.
template <>
struct std::hash<lyrebox::ChunkingStrategy> {
    std::size_t operator()(lyrebox::ChunkingStrategy strategy) const noexcept {
        return std::hash<std::string_view>{}(tolvane::rawValue(strategy));
    }
};
