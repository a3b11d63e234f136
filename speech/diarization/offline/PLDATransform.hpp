#pragma once
// Projects 256-value speaker embeddings into the 128-dimensional PLDA space
// with the PldaRho model, at most 32 embeddings per prediction, and carries
// psi, the between-speaker variances of that space used by VBx.
//
// Model contract: input "embeddings" float32 [n, 256] (1 <= n <= 32), output
// "rho" with n x 128 values (float32, or float16 which is widened).
//
// A value: copies share the model and the buffer pool of the warm-up input.
// One `transform` runs at a time per pool.

#include <memory>
#include <span>
#include <stop_token>
#include <vector>

#include "speech/core/AppLogger.hpp"
#include "speech/ml/ANEMemoryOptimizer.hpp"

namespace platform {
class MLModel;
}

namespace sonarith {

struct PLDATransform {
    static constexpr int embeddingDimension = 256;
    static constexpr int rhoDimension = 128;
    static constexpr int maxBatchSize = 32;

    PLDATransform(std::shared_ptr<const platform::MLModel> pldaRhoModel, std::vector<double> psi);

    std::shared_ptr<const platform::MLModel> pldaRhoModel;
    std::vector<double> psi;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
    AppLogger logger;

    [[nodiscard]] const std::vector<double>& phiParameters() const { return psi; }

    // Row i of the result is the projection of embedding i. An empty input
    // makes no model call. Throws OfflineDiarizationError for a wrong length
    // (before any prediction) or a bad output, the model's own error for a
    // failed prediction, and tolvane::CancellationError when stopped (checked
    // before each batch).
    [[nodiscard]] std::vector<std::vector<double>> transform(const std::vector<std::vector<float>>& embeddings,
                                                             std::stop_token stop = {}) const;
    [[nodiscard]] std::vector<double> transform(const std::vector<float>& embedding, std::stop_token stop = {}) const;

    // Cosine similarity of two projected embeddings; 0 unless both hold 128
    // values and neither is zero.
    [[nodiscard]] static double score(const std::vector<double>& a, const std::vector<double>& b);

private:
    void performWarmup() const;
    [[nodiscard]] std::vector<std::vector<double>> transformBatch(std::span<const std::vector<float>> slice) const;
};

}  // namespace sonarith
