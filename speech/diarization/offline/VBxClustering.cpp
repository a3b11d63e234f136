#include "speech/diarization/offline/VBxClustering.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <set>

#include "base/NumberText.hpp"
#include "platform/dsp/Vector.hpp"
#include "speech/core/ASRError.hpp"
#include "speech/diarization/offline/KMeansClustering.hpp"

namespace sonarith {

namespace {

using platform::dsp::Transpose;
using tolvane::numberText;

constexpr double initialSmoothing = 7.0;
constexpr double varianceFloor = 1e-12;
constexpr double precisionCap = 1e12;
constexpr double weightFloor = 1e-8;
constexpr double logTwoPi = 1.8378770664093453;
constexpr int kMeansIterations = 100;
constexpr int kMeansRestarts = 10;
constexpr std::uint64_t kMeansSeed = 0;

constexpr auto maxBlasSize = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

void checkBlasSize(std::size_t value, const char* name) {
    if (value > maxBlasSize) throw ASRError::processingFailed(std::string(name) + " exceeds supported range");
}

// Scales a row to sum 1; a row whose sum is not finite and positive becomes uniform.
void normaliseRow(double* row, std::size_t n) {
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += row[i];
    if (std::isfinite(sum) && sum > 0) {
        for (std::size_t i = 0; i < n; ++i) row[i] /= sum;
    } else {
        std::fill(row, row + n, 1.0 / static_cast<double>(n));
    }
}

VBxOutput emptyOutput() { return {}; }

std::string histogramText(const std::map<int, int>& counts) {
    std::string text = "[";
    for (const auto& [label, count] : counts) {
        if (text.size() > 1) text += ", ";
        text += numberText(label) + ": " + numberText(count);
    }
    return text + "]";
}

std::size_t firstMaximum(const std::vector<double>& row) {
    return static_cast<std::size_t>(std::distance(row.begin(), std::max_element(row.begin(), row.end())));
}

}  // namespace

VBxClustering::RunResult VBxClustering::runVBx(const Run& run) {
    checkBlasSize(run.frameCount, "VBx frame count");
    checkBlasSize(run.speakerCount, "VBx speaker count");
    checkBlasSize(run.dimension, "VBx feature dimension");
    const std::size_t T = run.frameCount, S = run.speakerCount, D = run.dimension;
    RunResult result;
    if (S == 0) return result;

    std::vector<double> gamma(run.initialGamma, run.initialGamma + T * S);
    if (run.initSmoothing >= 0) {
        for (std::size_t t = 0; t < T; ++t) {
            double* row = gamma.data() + t * S;
            double m = -std::numeric_limits<double>::infinity();
            for (std::size_t s = 0; s < S; ++s) m = std::max(m, run.initSmoothing * row[s]);
            for (std::size_t s = 0; s < S; ++s) row[s] = std::exp(run.initSmoothing * row[s] - m);
            normaliseRow(row, S);
        }
    }
    for (std::size_t t = 0; t < T; ++t) normaliseRow(gamma.data() + t * S, S);
    std::vector<double> pi(S, 1.0 / static_cast<double>(S));

    std::vector<double> phi(run.phi, run.phi + D);
    for (auto& value : phi) {
        if (value <= varianceFloor) value = varianceFloor;
    }
    std::vector<double> rho(T * D);
    std::vector<double> G(T);
    for (std::size_t t = 0; t < T; ++t) {
        const double* x = run.features + t * D;
        double squares = 0;
        for (std::size_t k = 0; k < D; ++k) {
            rho[t * D + k] = x[k] * std::sqrt(phi[k]);
            squares += x[k] * x[k];
        }
        G[t] = -0.5 * (squares + static_cast<double>(D) * logTwoPi);
    }

    // Scratch, reused by every iteration.
    const std::vector<double> ones(T, 1.0);
    std::vector<double> N(S), invL(S * D), alpha(S * D), c(S), logLikelihood(T * S), logPi(S), z(S);
    const double ratio = run.Fa / run.Fb;
    double previous = 0;
    for (int i = 0; i < run.maxIterations; ++i) {
        platform::dsp::gemv(Transpose::yes, T, S, 1.0, gamma.data(), S, ones.data(), 0.0, N.data());
        for (std::size_t s = 0; s < S; ++s) {
            for (std::size_t k = 0; k < D; ++k) {
                const double denominator = 1.0 + ratio * N[s] * phi[k];
                invL[s * D + k] = denominator <= varianceFloor ? precisionCap : 1.0 / denominator;
            }
        }
        // alpha = ratio x invL (element-wise) x (gamma^T rho)
        platform::dsp::gemm(Transpose::yes, Transpose::no, S, D, T, 1.0, gamma.data(), S, rho.data(), D, 0.0,
                            alpha.data(), D);
        for (std::size_t j = 0; j < S * D; ++j) alpha[j] *= ratio * invL[j];
        for (std::size_t s = 0; s < S; ++s) {
            double sum = 0;
            for (std::size_t k = 0; k < D; ++k) {
                const double a = alpha[s * D + k];
                sum += (a * a + invL[s * D + k]) * phi[k];
            }
            c[s] = sum;
        }
        platform::dsp::gemm(Transpose::no, Transpose::yes, T, S, D, 1.0, rho.data(), D, alpha.data(), D, 0.0,
                            logLikelihood.data(), S);
        for (std::size_t s = 0; s < S; ++s) logPi[s] = std::log(std::max(pi[s], weightFloor));

        double sumL = 0;
        for (std::size_t t = 0; t < T; ++t) {
            double m = -std::numeric_limits<double>::infinity();
            for (std::size_t s = 0; s < S; ++s) {
                z[s] = run.Fa * (logLikelihood[t * S + s] - 0.5 * c[s] + G[t]) + logPi[s];
                m = std::max(m, z[s]);
            }
            double Z = 0;
            for (std::size_t s = 0; s < S; ++s) {
                z[s] = std::exp(z[s] - m);
                Z += z[s];
            }
            double* row = gamma.data() + t * S;
            if (std::isfinite(Z) && Z > 0) {
                for (std::size_t s = 0; s < S; ++s) row[s] = z[s] / Z;
                sumL += m + std::log(Z);
            } else {
                std::fill(row, row + S, 1.0 / static_cast<double>(S));
                sumL += m;
            }
        }

        platform::dsp::gemv(Transpose::yes, T, S, 1.0, gamma.data(), S, ones.data(), 0.0, pi.data());
        normaliseRow(pi.data(), S);

        double sumLogInvL = 0, sumInvL = 0, sumAlphaSquared = 0;
        for (std::size_t j = 0; j < S * D; ++j) {
            sumLogInvL += std::log(invL[j]);
            sumInvL += invL[j];
            sumAlphaSquared += alpha[j] * alpha[j];
        }
        const double elbo =
            sumL + (run.Fb / 2.0) * (sumLogInvL - sumInvL - sumAlphaSquared + static_cast<double>(S * D));
        result.elbos.push_back(elbo);
        if (i > 0 && std::abs(elbo - previous) < run.epsilon) break;
        previous = elbo;
    }
    result.gamma = std::move(gamma);
    result.pi = std::move(pi);
    return result;
}

VBxOutput VBxClustering::refine(const std::vector<std::vector<double>>& rhoFeatures,
                                const std::vector<int>& initialClusters) const {
    const std::size_t T = rhoFeatures.size();
    if (T == 0) return emptyOutput();
    const std::size_t D = rhoFeatures.front().size();
    if (D == 0) {
        logger.error("VBx received empty feature vectors");
        return emptyOutput();
    }
    const bool consistent =
        initialClusters.size() <= T &&
        std::all_of(rhoFeatures.begin(), rhoFeatures.end(), [D](const auto& feature) { return feature.size() == D; });
    if (!consistent) {
        logger.error("VBx received inconsistent inputs");
        return emptyOutput();
    }

    // Without a signposter of its own the run marks its interval on the package's diarization signposter.
    const auto& poster = signposter ? *signposter : KMeansClustering::signposter();
    const auto interval = poster.beginInterval("VBx Clustering Algorithm");

    std::vector<double> phi = pldaTransform.psi;
    if (phi.size() != D) {
        logger.warning("PLDA psi dimension (" + numberText(phi.size()) + ") mismatches rho dimension (" +
                       numberText(D) + "); falling back to identity");
        phi.assign(D, 1.0);
    }

    std::map<int, int> histogram;
    for (int label : initialClusters) ++histogram[label];
    const std::size_t S = std::max<std::size_t>(1, histogram.size());
    logger.debug("VBx warm start clusters: " + numberText(S) + " histogram: " + histogramText(histogram));

    std::vector<double> X;
    X.reserve(T * D);
    for (const auto& feature : rhoFeatures) X.insert(X.end(), feature.begin(), feature.end());

    std::vector<double> gamma0(T * S, 0.0);
    if (initialClusters.empty()) {
        std::fill(gamma0.begin(), gamma0.end(), 1.0 / static_cast<double>(S));
    } else {
        const int last = static_cast<int>(S - 1);
        for (std::size_t j = 0; j < initialClusters.size(); ++j) {
            gamma0[j * S + static_cast<std::size_t>(std::clamp(initialClusters[j], 0, last))] = 1.0;
        }
    }

    RunResult run;
    try {
        run = runVBx({.features = X.data(),
                      .frameCount = T,
                      .dimension = D,
                      .phi = phi.data(),
                      .initialGamma = gamma0.data(),
                      .speakerCount = S,
                      .maxIterations = config.vbx.maxIterations,
                      .epsilon = config.vbx.convergenceTolerance,
                      .Fa = config.clustering.warmStartFa,
                      .Fb = config.clustering.warmStartFb,
                      .initSmoothing = initialSmoothing});
    } catch (const ASRError& error) {
        logger.error("VBx failed to prepare BLAS arguments: " + error.description());
        run.gamma = gamma0;
        run.pi.assign(S, 1.0 / static_cast<double>(S));
        run.elbos.clear();
    }

    VBxOutput output;
    output.gamma = reshapeGamma(run.gamma, T, S);
    std::vector<int> labels;
    labels.reserve(T);
    for (const auto& row : output.gamma) labels.push_back(static_cast<int>(firstMaximum(row)));
    if (run.pi.empty()) {
        logger.debug("VBx mixture weights unavailable");
    } else {
        const auto [low, high] = std::minmax_element(run.pi.begin(), run.pi.end());
        logger.debug("VBx mixture weights \u2013 min: " + numberText(*low) + ", max: " + numberText(*high) +
                     ", count: " + numberText(run.pi.size()));
    }
    output.pi = std::move(run.pi);
    output.hardClusters = {std::move(labels)};
    output.numClusters = static_cast<int>(S);
    output.elbos = std::move(run.elbos);
    return output;
}

std::vector<std::vector<double>> VBxClustering::reshapeGamma(const std::vector<double>& gamma, std::size_t frameCount,
                                                             std::size_t speakerCount) {
    std::vector<std::vector<double>> rows(frameCount);
    for (std::size_t t = 0; t < frameCount && (t + 1) * speakerCount <= gamma.size(); ++t) {
        const auto begin = gamma.begin() + static_cast<std::ptrdiff_t>(t * speakerCount);
        rows[t].assign(begin, begin + static_cast<std::ptrdiff_t>(speakerCount));
    }
    return rows;
}

const AppLogger& VBxClustering::constraintLogger() {
    static const AppLogger instance("OfflineVBx");
    return instance;
}

VBxOutput VBxClustering::applyConstraints(const VBxOutput& output,
                                          const std::vector<std::vector<double>>& trainingEmbeddings,
                                          const std::optional<SpeakerCountConstraints>& constraints) {
    if (!constraints) return output;
    const int lo = constraints->minSpeakers;
    const int hi = constraints->maxSpeakers;
    const int assigned = output.assignedClusterCount();
    const int count = (assigned < lo || assigned > hi) ? assigned : output.activeClusterCount();
    if (lo <= count && count <= hi) return output;
    const int target = count < lo ? lo : hi;
    constraintLogger().info("Speaker count " + numberText(count) + " outside bounds [" + numberText(lo) + ", " +
                            numberText(hi) + "]; re-clustering to " + numberText(target));
    auto kmeans = KMeansClustering::clusterWithCentroidsNInit(trainingEmbeddings, target, kMeansIterations,
                                                              kMeansRestarts, kMeansSeed);
    VBxOutput adjusted;
    adjusted.gamma = output.gamma;
    adjusted.pi = output.pi;
    adjusted.elbos = output.elbos;
    adjusted.hardClusters = {std::move(kmeans.clusters)};
    adjusted.centroids = std::move(kmeans.centroids);
    adjusted.numClusters = target;
    adjusted.wasAdjusted = true;
    adjusted.originalClusterCount = count;
    return adjusted;
}

}  // namespace sonarith
