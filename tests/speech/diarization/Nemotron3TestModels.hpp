#pragma once
// Tone-coded Nemotron 3 diarizer models for the tests. The pre-encode
// embedding of an encoder frame has in column k the average, over its 8 mel
// frames, of mel band `toneBands()[k]`; speaker k's probability is the
// sigmoid of that average minus a level between a tone and silence. Speaker
// k is therefore a sine tone at `toneFrequency(k)`. Output rows are gathered
// in the order cache, FIFO, chunk from the length inputs, and the 10 ms rows
// repeat each encoder row 8 times.

#include "speech/diarization/nemotron3/Nemotron3Config.hpp"

#include <filesystem>
#include <vector>

namespace sonarith::testing {

[[nodiscard]] const std::vector<int>& toneBands();
// The frequency at the centre of speaker k's band.
[[nodiscard]] float toneFrequency(int speaker);
// `seconds` of each speaker's tone, one after another (speaker -1 is silence).
[[nodiscard]] std::vector<float> toneRecording(const std::vector<std::pair<int, double>>& parts);

// The monolithic graph ("chunk", "chunk_lengths", "spkcache", "spkcache_lengths",
// "fifo", "fifo_lengths" -> "speaker_preds", "speaker_preds_10ms",
// "chunk_pre_encode_embs") of `config`'s geometry.
void writeMonolithicBundle(const std::filesystem::path& bundle, const Nemotron3Config& config);
// The split graph ("packed", "attn_bias", "output_mask" -> "speaker_preds",
// "speaker_preds_10ms").
void writeSplitBundle(const std::filesystem::path& bundle, const Nemotron3Config& config);
// The pre-encode projection that does the band averaging on the host.
[[nodiscard]] std::vector<float> bandAveragingProjection();
// A model folder: the bundle of `config`, the silence embedding and, for a
// split graph, the projection.
void writeModelFolder(const std::filesystem::path& folder, const Nemotron3Config& config);
void writeFloats(const std::filesystem::path& file, const std::vector<float>& values);

}  // namespace sonarith::testing
