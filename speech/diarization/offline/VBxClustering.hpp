#pragma once
// VBx: a variational-Bayes mixture of speaker models over PLDA features that
// refines a warm-start clustering, and the enforcement of speaker-count
// bounds on its result by k-means re-clustering.
//
// Everything runs on the calling thread without locks; the matrix products
// are double-precision BLAS calls on row-major flat arrays.

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "platform/log/Signposter.hpp"
#include "speech/core/AppLogger.hpp"
#include "speech/diarization/offline/OfflineDiarizerConfig.hpp"
#include "speech/diarization/offline/PLDATransform.hpp"
#include "speech/diarization/offline/SpeakerCountConstraints.hpp"
#include "speech/diarization/offline/VBxOutput.hpp"

namespace sonarith {

struct VBxClustering {
    OfflineDiarizerConfig config;  // Fa, Fb, iteration cap and tolerance
    PLDATransform pldaTransform;   // source of psi
    AppLogger logger{"OfflineVBx"};
    // Subsystem "com.sonarith.diarization"; absent: the package's diarization signposter.
    std::shared_ptr<const platform::Signposter> signposter;

    // One VBx run on flat row-major inputs.
    struct Run {
        const double* features = nullptr;  // frameCount x dimension
        std::size_t frameCount = 0;
        std::size_t dimension = 0;
        const double* phi = nullptr;           // dimension values
        const double* initialGamma = nullptr;  // frameCount x speakerCount
        std::size_t speakerCount = 0;
        int maxIterations = 0;
        double epsilon = 0;
        double Fa = 0;
        double Fb = 0;
        double initSmoothing = 0;  // negative: no warm-start smoothing
    };
    struct RunResult {
        std::vector<double> gamma;  // flat frameCount x speakerCount
        std::vector<double> pi;
        std::vector<double> elbos;  // one per iteration run
    };
    // Throws ASRError (processingFailed) when a size does not fit the 32-bit
    // BLAS integer, before reading any input.
    [[nodiscard]] static RunResult runVBx(const Run& run);

    // Refines the warm start `initialClusters` (one label per feature, at most
    // one per feature) over `rhoFeatures` (all of one length). Never throws:
    // unusable inputs give the empty output, a failed run keeps the warm start.
    [[nodiscard]] VBxOutput refine(const std::vector<std::vector<double>>& rhoFeatures,
                                   const std::vector<int>& initialClusters) const;

    // The output unchanged when its speaker count lies within the bounds (or
    // there are none); otherwise `trainingEmbeddings` re-clustered by k-means
    // to the nearest bound.
    [[nodiscard]] static VBxOutput applyConstraints(const VBxOutput& output,
                                                    const std::vector<std::vector<double>>& trainingEmbeddings,
                                                    const std::optional<SpeakerCountConstraints>& constraints);

    static const AppLogger& constraintLogger();

    [[nodiscard]] static std::vector<std::vector<double>> reshapeGamma(const std::vector<double>& gamma,
                                                                       std::size_t frameCount,
                                                                       std::size_t speakerCount);
};

}  // namespace sonarith
