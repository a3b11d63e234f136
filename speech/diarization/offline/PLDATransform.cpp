#include "speech/diarization/offline/PLDATransform.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

#include "base/Error.hpp"
#include "base/NumberText.hpp"
#include "platform/ml/MLModel.hpp"
#include "speech/diarization/offline/OfflineDiarizationError.hpp"
#include "speech/ml/ZeroCopyDiarizerFeatureProvider.hpp"

namespace sonarith {

namespace {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using tolvane::numberText;

constexpr const char* pldaInputName = "embeddings";
constexpr const char* pldaOutputName = "rho";

// Reads both ends of an input right before the prediction.
void touchEnds(const MLMultiArray& array) {
    if (array.count() == 0) return;
    [[maybe_unused]] volatile double first = array.value(0);
    [[maybe_unused]] volatile double last = array.value(array.count() - 1);
}

using tolvane::describeError;

}  // namespace

PLDATransform::PLDATransform(std::shared_ptr<const platform::MLModel> model, std::vector<double> psiValues)
    : pldaRhoModel(std::move(model)),
      psi(std::move(psiValues)),
      memoryOptimizer(std::make_shared<ANEMemoryOptimizer>()),
      logger("OfflinePLDA") {}

std::vector<std::vector<double>> PLDATransform::transform(const std::vector<std::vector<float>>& embeddings,
                                                          std::stop_token stop) const {
    if (embeddings.empty()) return {};
    for (const auto& embedding : embeddings) {
        if (embedding.size() != static_cast<std::size_t>(embeddingDimension)) {
            throw OfflineDiarizationError::invalidConfiguration("Expected " + numberText(embeddingDimension) +
                                                                "-dim embeddings, got " + numberText(embedding.size()));
        }
    }
    try {
        performWarmup();
    } catch (const tolvane::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        logger.debug("PLDA warmup skipped due to error: " + describeError(error));
    }
    std::vector<std::vector<double>> result;
    result.reserve(embeddings.size());
    const std::span<const std::vector<float>> all(embeddings);
    for (std::size_t start = 0; start < all.size(); start += maxBatchSize) {
        if (stop.stop_requested()) throw tolvane::CancellationError();
        const auto count = std::min<std::size_t>(maxBatchSize, all.size() - start);
        auto rows = transformBatch(all.subspan(start, count));
        std::move(rows.begin(), rows.end(), std::back_inserter(result));
    }
    return result;
}

std::vector<double> PLDATransform::transform(const std::vector<float>& embedding, std::stop_token stop) const {
    if (embedding.size() != static_cast<std::size_t>(embeddingDimension)) {
        throw OfflineDiarizationError::invalidConfiguration("Expected " + numberText(embeddingDimension) +
                                                            "-dim embedding, got " + numberText(embedding.size()));
    }
    auto rows = transform(std::vector<std::vector<float>>{embedding}, std::move(stop));
    return rows.empty() ? std::vector<double>{} : std::move(rows.front());
}

void PLDATransform::performWarmup() const {
    const auto input = memoryOptimizer->getPooledBuffer(
        "offline_plda_warmup_embedding_" + numberText(embeddingDimension), {1, embeddingDimension},
        MLMultiArrayDataType::float32);
    std::memset(input->dataPointer(), 0, input->byteCount());
    const ZeroCopyDiarizerFeatureProvider provider({{pldaInputName, platform::MLFeatureValue::fromMultiArray(input)}});
    touchEnds(*input);
    (void)pldaRhoModel->prediction(provider);
}

std::vector<std::vector<double>> PLDATransform::transformBatch(std::span<const std::vector<float>> slice) const {
    const auto n = static_cast<std::int64_t>(slice.size());
    if (n == 0) return {};
    if (n > maxBatchSize) {
        throw OfflineDiarizationError::invalidBatchSize("PldaRho batch size must be <= " + numberText(maxBatchSize) +
                                                        ", got " + numberText(n));
    }
    const auto input = memoryOptimizer->createAlignedArray({n, embeddingDimension}, MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < n; ++i) {
        memoryOptimizer->optimizedCopy(std::span<const float>(slice[static_cast<std::size_t>(i)]), *input,
                                       input->offsetOfIndices(std::vector<std::int64_t>{i, 0}), false);
    }
    const ZeroCopyDiarizerFeatureProvider provider({{pldaInputName, platform::MLFeatureValue::fromMultiArray(input)}});
    touchEnds(*input);
    const auto output = pldaRhoModel->prediction(provider);
    const auto value = output ? output->featureValue(pldaOutputName) : std::nullopt;
    const auto rho = value ? value->multiArrayValue() : nullptr;
    if (!rho) throw OfflineDiarizationError::processingFailed("PldaRho model did not produce rho output");
    const std::int64_t expected = n * rhoDimension;
    const bool usableType =
        rho->dataType() == MLMultiArrayDataType::float32 || rho->dataType() == MLMultiArrayDataType::float16;
    if (!usableType || rho->count() < expected) {
        throw OfflineDiarizationError::processingFailed("PldaRho output has " + numberText(rho->count()) +
                                                        " values, expected " + numberText(expected));
    }
    std::vector<std::vector<double>> rows(static_cast<std::size_t>(n), std::vector<double>(rhoDimension));
    for (std::int64_t i = 0; i < expected; ++i) {
        rows[static_cast<std::size_t>(i / rhoDimension)][static_cast<std::size_t>(i % rhoDimension)] = rho->value(i);
    }
    return rows;
}

double PLDATransform::score(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != static_cast<std::size_t>(rhoDimension) || b.size() != a.size()) return 0;
    double dot = 0, na = 0, nb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        na += a[i] * a[i];
        nb += b[i] * b[i];
    }
    const double denominator = std::sqrt(na) * std::sqrt(nb);
    return denominator > 0 ? dot / denominator : 0;
}

}  // namespace sonarith
