#pragma once
// The CAM++ speaker embedder: a clip of 16 kHz mono speech becomes a
// 192-value speaker embedding scaled to unit length, so two embeddings are
// compared by their dot product (`cosine`).
//
// The embedder keeps only its models; one mutex is held for each public
// call, so embeddings are computed one at a time.
//
//   auto embedder = CampPlusEmbedder::load();
//   float similarity = CampPlusEmbedder::cosine(embedder->embed(first), embedder->embed(second));

#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <vector>

#include "speech/diarization/campplus/CampPlusModels.hpp"
#include "speech/hub/DownloadProgress.hpp"

namespace sonarith {

class CampPlusEmbedder {
public:
    static constexpr int embeddingDim = 192;

    // Downloads the models when missing, loads them and returns an embedder.
    [[nodiscard]] static std::unique_ptr<CampPlusEmbedder> load(const DownloadProgressHandler& progressHandler = {},
                                                                std::stop_token stop = {});

    explicit CampPlusEmbedder(CampPlusModels models);
    CampPlusEmbedder(const CampPlusEmbedder&) = delete;
    CampPlusEmbedder& operator=(const CampPlusEmbedder&) = delete;

    [[nodiscard]] const CampPlusModels& models() const { return models_; }

    // Every value of the model's embedding divided by max(its norm, 1e-9):
    // unit length, or all zeros when the model gave zeros. Prediction errors
    // pass unchanged; a model without its output throws ASRError::processingFailed.
    [[nodiscard]] std::vector<float> embed(std::span<const float> audio);
    // The file converted to 16 kHz mono first; the converter's errors pass unchanged.
    [[nodiscard]] std::vector<float> embed(const std::filesystem::path& audioURL);

    // The sum of the products over the common length (0 when either is
    // empty); no division, the inputs being unit-length embeddings.
    [[nodiscard]] static float cosine(std::span<const float> first, std::span<const float> second);

private:
    [[nodiscard]] std::vector<float> embedSamples(std::span<const float> audio) const;

    std::mutex mutex_;
    const CampPlusModels models_;
};

}  // namespace sonarith
