#pragma once
// The chunk latencies in which the English cache-aware streaming model is
// published, and where each build lives in the model catalogue. The raw value
// is the number of milliseconds of audio in one chunk.

#include "base/EnumTable.hpp"
#include "speech/hub/Repo.hpp"

#include <array>
#include <string>

namespace sonarith {

enum class NemotronChunkSize : int {
    ms2240 = 2240,
    ms1120 = 1120,
    ms560 = 560,
};

constexpr auto enumTable(NemotronChunkSize) {
    using enum NemotronChunkSize;
    return tolvane::enumCaseNames<NemotronChunkSize>({
        {ms2240, "ms2240"},
        {ms1120, "ms1120"},
        {ms560, "ms560"},
    });
}

// The catalogue entry of the build.
[[nodiscard]] Repo repo(NemotronChunkSize chunkSize);
// The build's folder in the hub repository: "nemotron_coreml_<ms>ms".
[[nodiscard]] std::string subdirectory(NemotronChunkSize chunkSize);

}  // namespace sonarith
