#include "speech/diarization/sortformer/SortformerFeatureLoader.hpp"

#include "speech/audio/AudioMelSpectrogram.hpp"

#include <algorithm>
#include <cstddef>

namespace sonarith {

std::unique_ptr<AudioMelSpectrogram> SortformerFeatureLoader::makeMelSpectrogram() {
    // Sortformer's front end is the default one.
    return std::make_unique<AudioMelSpectrogram>(AudioMelSpectrogram::Parameters{});
}

SortformerFeatureLoader::SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio)
    // Negative contexts of a hand-made configuration count as none.
    : lc(std::max(config.chunkLeftContext, 0) * config.subsamplingFactor),
      rc(std::max(config.chunkRightContext, 0) * config.subsamplingFactor),
      chunkLen(config.coreFrames()),
      melFeatures(config.melFeatures) {
    auto mel = makeMelSpectrogram()->computeFlatTransposed(audio);
    featSeq = std::move(mel.mel);
    featLength = mel.melLength;
    featSeqLength = mel.numFrames;
    numChunks = chunkLen > 0 ? std::max(0, (featLength - rc) / chunkLen) : 0;
}

std::optional<SortformerFeatureLoader::Chunk> SortformerFeatureLoader::next() {
    const int end = std::min(featLength, startFeat + chunkLen);
    endFeat = end;
    if (startFeat >= end || end + rc > featLength) return std::nullopt;
    const int leftOffset = std::min(startFeat, lc);
    const int first = startFeat - leftOffset;
    const int last = end + rc;
    Chunk chunk;
    // Bounded by the stored features, whatever width the configuration gives.
    const std::size_t width = std::size_t(std::max(melFeatures, 0));
    const std::size_t from = std::min(std::size_t(first) * width, featSeq.size());
    const std::size_t to = std::min(std::size_t(last) * width, featSeq.size());
    chunk.chunkFeatures.assign(featSeq.begin() + std::ptrdiff_t(from), featSeq.begin() + std::ptrdiff_t(to));
    chunk.chunkLength = std::max(0, std::min(last - first, featSeqLength - startFeat + leftOffset));
    chunk.leftOffset = leftOffset;
    chunk.rightOffset = rc;
    startFeat = end;
    return chunk;
}

}  // namespace sonarith
