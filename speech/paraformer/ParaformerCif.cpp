#include "speech/paraformer/ParaformerCif.hpp"

#include "speech/paraformer/ParaformerConfig.hpp"

namespace sonarith {

ParaformerCif::Result ParaformerCif::integrateAndFireWithFireFrames(const std::vector<std::vector<float>>& encRows,
                                                                    const std::vector<float>& alphas) {
    const std::size_t dim =
        encRows.empty() ? static_cast<std::size_t>(ParaformerConfig::encoderDim) : encRows.front().size();
    Result result;
    float weight = 0;
    std::vector<float> integrated(dim, 0.0F);
    for (std::size_t frame = 0; frame < encRows.size(); ++frame) {
        const float alpha = alphas[frame];
        const std::vector<float>& row = encRows[frame];
        weight += alpha;
        if (weight < ParaformerConfig::cifThreshold) {
            for (std::size_t k = 0; k < dim; ++k) integrated[k] += alpha * row[k];
            continue;
        }
        const float rest = weight - ParaformerConfig::cifThreshold;
        const float used = alpha - rest;
        for (std::size_t k = 0; k < dim; ++k) integrated[k] += used * row[k];
        result.embeds.push_back(integrated);
        result.fireFrames.push_back(frame);
        for (std::size_t k = 0; k < dim; ++k) integrated[k] = rest * row[k];
        weight = rest;
    }
    weight += ParaformerConfig::cifTailThreshold;
    if (weight >= ParaformerConfig::cifThreshold) {
        result.embeds.push_back(std::move(integrated));
        result.fireFrames.push_back(encRows.size());
    }
    return result;
}

}  // namespace sonarith
