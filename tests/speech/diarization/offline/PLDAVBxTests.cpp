#include "platform/log/LogSinks.hpp"
#include "platform/ml/MLModel.hpp"
#include "speech/core/ASRError.hpp"
#include "speech/diarization/offline/OfflineDiarizationError.hpp"
#include "speech/diarization/offline/KMeansClustering.hpp"
#include "speech/diarization/offline/PLDATransform.hpp"
#include "speech/diarization/offline/VBxClustering.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>

namespace sonarith {
namespace {

using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using Vectors = std::vector<std::vector<double>>;

// A PldaRho double: row i of "rho" is the first 128 values of embedding i
// times 2. Records the batch size of every call; optionally rejects the
// all-zero warm-up input or answers without "rho".
struct FakePldaRho {
    std::shared_ptr<std::vector<std::int64_t>> batchSizes = std::make_shared<std::vector<std::int64_t>>();
    bool rejectWarmup = false;
    std::string outputName = "rho";
    MLMultiArrayDataType outputType = MLMultiArrayDataType::float32;

    std::shared_ptr<platform::MLModel> model() const {
        platform::MLModelDescription description;
        platform::MLMultiArrayConstraint input;
        input.shape = {1, 256};
        input.shapeConstraint.type = platform::MLMultiArrayShapeConstraintType::range;
        input.shapeConstraint.sizeRangeForDimension = {{1, 32}, {256, 256}};
        platform::MLFeatureDescription embeddings;
        embeddings.name = "embeddings";
        embeddings.multiArrayConstraint = input;
        description.inputDescriptionsByName["embeddings"] = embeddings;
        platform::MLFeatureDescription rho;
        rho.name = outputName;
        description.outputDescriptionsByName[outputName] = rho;
        return platform::MLModel::makeFunctionModel(
            description, [sizes = batchSizes, reject = rejectWarmup, name = outputName, type = outputType](
                             const platform::MLFeatureProvider& in, platform::MLState*) {
                const auto embeddings = in.featureValue("embeddings")->multiArrayValue();
                const auto n = embeddings->shape()[0];
                sizes->push_back(n);
                bool allZero = true;
                for (std::int64_t i = 0; i < embeddings->count(); ++i) allZero = allZero && embeddings->value(i) == 0;
                if (reject && allZero) throw std::runtime_error("warm-up input rejected");
                auto rho = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{n, 128}, type);
                for (std::int64_t r = 0; r < n; ++r) {
                    for (std::int64_t k = 0; k < 128; ++k) rho->setValue(r * 128 + k, 2 * embeddings->value(r * 256 + k));
                }
                return std::map<std::string, MLFeatureValue>{{name, MLFeatureValue::fromMultiArray(rho)}};
            });
    }
};

std::vector<std::vector<float>> numberedEmbeddings(int count) {
    std::vector<std::vector<float>> embeddings(static_cast<std::size_t>(count), std::vector<float>(256));
    for (int i = 0; i < count; ++i) {
        for (int k = 0; k < 256; ++k) embeddings[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)] = float(i + 1) + float(k) / 256.0f;
    }
    return embeddings;
}

class PLDAVBxTests : public ::testing::Test {
protected:
    void SetUp() override {
        state_.setEnv("TOLVANE_LOG_PRIVATE", std::string("1"));
        AppLogger::setMirrorsToConsole(false);
    }
    void TearDown() override { AppLogger::setMirrorsToConsole(true); }

    static std::vector<platform::LogRecord> logged(const platform::ScopedLogCapture& log, std::string_view prefix) {
        std::vector<platform::LogRecord> found;
        for (const auto& record : log.records()) {
            if (record.message.starts_with(prefix)) found.push_back(record);
        }
        return found;
    }

    static VBxClustering vbx(std::vector<double> psi = std::vector<double>(128, 1.0), int maxIterations = 20) {
        auto config = OfflineDiarizerConfig::defaultConfig();
        config.vbx.maxIterations = maxIterations;
        return VBxClustering{config, PLDATransform(nullptr, std::move(psi)), AppLogger("OfflineVBx"), nullptr};
    }

    tolvane::testing::TempState state_;
};

TEST_F(PLDAVBxTests, TransformBatchesByThirtyTwoAfterOneWarmup) {
    const FakePldaRho fake;
    const PLDATransform transform(fake.model(), std::vector<double>(128, 0.5));
    const auto embeddings = numberedEmbeddings(70);
    const auto rows = transform.transform(embeddings);
    EXPECT_EQ(*fake.batchSizes, (std::vector<std::int64_t>{1, 32, 32, 6}));
    ASSERT_EQ(rows.size(), 70u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 128u);
        EXPECT_EQ(rows[i][0], 2.0 * embeddings[i][0]);
        EXPECT_EQ(rows[i][127], 2.0 * embeddings[i][127]);
    }
    EXPECT_EQ(transform.phiParameters(), std::vector<double>(128, 0.5));

    const auto one = transform.transform(embeddings[3]);
    EXPECT_EQ(one, rows[3]);
    EXPECT_EQ(*fake.batchSizes, (std::vector<std::int64_t>{1, 32, 32, 6, 1, 1}));  // warm-up runs on every call
}

TEST_F(PLDAVBxTests, TransformRejectsWrongLengthsAndSkipsEmptyInput) {
    const FakePldaRho fake;
    const PLDATransform transform(fake.model(), {});
    EXPECT_TRUE(transform.transform(std::vector<std::vector<float>>{}).empty());
    EXPECT_TRUE(fake.batchSizes->empty());

    auto embeddings = numberedEmbeddings(5);
    embeddings[2].pop_back();
    try {
        (void)transform.transform(embeddings);
        FAIL() << "expected an error";
    } catch (const OfflineDiarizationError& error) {
        EXPECT_EQ(error.description(), "Invalid configuration: Expected 256-dim embeddings, got 255");
    }
    try {
        (void)transform.transform(std::vector<float>(300));
        FAIL() << "expected an error";
    } catch (const OfflineDiarizationError& error) {
        EXPECT_EQ(error.description(), "Invalid configuration: Expected 256-dim embedding, got 300");
    }
    EXPECT_TRUE(fake.batchSizes->empty());
}

TEST_F(PLDAVBxTests, FailedWarmupIsLoggedAndProjectionGoesOn) {
    const platform::ScopedLogCapture log;
    FakePldaRho fake;
    fake.rejectWarmup = true;
    const PLDATransform transform(fake.model(), {});
    const auto rows = transform.transform(numberedEmbeddings(3));
    EXPECT_EQ(rows.size(), 3u);
    EXPECT_EQ(*fake.batchSizes, (std::vector<std::int64_t>{1, 3}));
    const auto lines = logged(log, "PLDA warmup skipped due to error: ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].category, "OfflinePLDA");
}

TEST_F(PLDAVBxTests, TransformChecksTheOutputAndCancellation) {
    const auto failure = [](const FakePldaRho& fake, std::stop_token stop = {}) -> std::string {
        try {
            (void)PLDATransform(fake.model(), {}).transform(numberedEmbeddings(2), stop);
        } catch (const tolvane::Error& error) {
            return error.description();
        }
        return "";
    };
    FakePldaRho missing;
    missing.outputName = "other";
    EXPECT_EQ(failure(missing), "Processing failed: PldaRho model did not produce rho output");
    FakePldaRho wrongType;
    wrongType.outputType = MLMultiArrayDataType::int32;
    EXPECT_EQ(failure(wrongType), "Processing failed: PldaRho output has 256 values, expected 256");
    FakePldaRho half;
    half.outputType = MLMultiArrayDataType::float16;
    EXPECT_EQ(failure(half), "");

    std::stop_source source;
    source.request_stop();
    const FakePldaRho fake;
    EXPECT_EQ(failure(fake, source.get_token()), tolvane::CancellationError().description());
    EXPECT_EQ(*fake.batchSizes, (std::vector<std::int64_t>{1}));  // only the warm-up ran
}

TEST_F(PLDAVBxTests, ScoreIsCosineOfEqualLengthRhoVectors) {
    std::vector<double> a(128);
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = std::sin(double(i) + 1);
    EXPECT_NEAR(PLDATransform::score(a, a), 1.0, 1e-12);
    std::vector<double> negated = a;
    for (auto& x : negated) x = -x;
    EXPECT_NEAR(PLDATransform::score(a, negated), -1.0, 1e-12);
    EXPECT_EQ(PLDATransform::score(a, std::vector<double>(127, 1.0)), 0.0);
    EXPECT_EQ(PLDATransform::score(a, std::vector<double>(128, 0.0)), 0.0);
    EXPECT_EQ(PLDATransform::score(std::vector<double>(64, 1.0), std::vector<double>(64, 1.0)), 0.0);
}

TEST_F(PLDAVBxTests, SingleFeatureGivesOneCertainCluster) {
    const platform::ScopedLogCapture log;
    const auto output = vbx().refine({std::vector<double>(128, 0.3)}, {0});
    EXPECT_EQ(output.gamma, Vectors{{1.0}});
    EXPECT_EQ(output.pi, std::vector<double>{1.0});
    EXPECT_EQ(output.hardClusters, (std::vector<std::vector<int>>{{0}}));
    EXPECT_EQ(output.numClusters, 1);
    EXPECT_FALSE(output.wasAdjusted);
    ASSERT_GE(output.elbos.size(), 1u);
    EXPECT_LE(output.elbos.size(), 20u);
    if (output.elbos.size() < 20) {  // stopped by convergence: the last step was below the tolerance
        const auto n = output.elbos.size();
        EXPECT_LT(std::abs(output.elbos[n - 1] - output.elbos[n - 2]), 1e-4);
    }
    EXPECT_EQ(logged(log, "signpost_begin name=VBx Clustering Algorithm").size(), 1u);
    EXPECT_EQ(logged(log, "signpost_end name=VBx Clustering Algorithm").size(), 1u);
    EXPECT_EQ(logged(log, "VBx warm start clusters: 1 histogram: [0: 1]").size(), 1u);
}

TEST_F(PLDAVBxTests, WarmStartIsSmoothedOneHot) {
    const std::vector<double> features(4 * 3, 1.0);
    const std::vector<double> gamma0 = {1, 0, 1, 0, 0, 1, 0, 1};
    const std::vector<double> phi(3, 1.0);
    const auto run = VBxClustering::runVBx({.features = features.data(),
                                            .frameCount = 4,
                                            .dimension = 3,
                                            .phi = phi.data(),
                                            .initialGamma = gamma0.data(),
                                            .speakerCount = 2,
                                            .maxIterations = 0,
                                            .epsilon = 1e-4,
                                            .Fa = 0.07,
                                            .Fb = 0.8,
                                            .initSmoothing = 7.0});
    const double sharp = std::exp(7.0) / (std::exp(7.0) + 1.0);
    EXPECT_NEAR(sharp, 0.99909, 1e-5);
    const std::vector<double> expected = {sharp, 1 - sharp, sharp, 1 - sharp, 1 - sharp, sharp, 1 - sharp, sharp};
    ASSERT_EQ(run.gamma.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(run.gamma[i], expected[i], 1e-12);
    EXPECT_EQ(run.pi, (std::vector<double>{0.5, 0.5}));
    EXPECT_TRUE(run.elbos.empty());
}

TEST_F(PLDAVBxTests, LabelsAreCountedAndClamped) {
    const Vectors features(2, std::vector<double>(128, 0.1));
    const auto sparse = vbx({}, 0).refine(features, {0, 5});
    EXPECT_EQ(sparse.numClusters, 2);
    EXPECT_EQ(sparse.hardClusters, (std::vector<std::vector<int>>{{0, 1}}));

    const auto unlabelled = vbx({}, 0).refine(features, {});
    EXPECT_EQ(unlabelled.numClusters, 1);
    EXPECT_EQ(unlabelled.gamma, (Vectors{{1.0}, {1.0}}));
    EXPECT_EQ(unlabelled.pi, std::vector<double>{1.0});
}

TEST_F(PLDAVBxTests, PsiOfAnotherLengthFallsBackToIdentity) {
    const platform::ScopedLogCapture log;
    (void)vbx(std::vector<double>(100, 2.0), 1).refine({std::vector<double>(128, 0.3)}, {0});
    const auto lines = logged(log, "PLDA psi dimension");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "PLDA psi dimension (100) mismatches rho dimension (128); falling back to identity");
    EXPECT_EQ(lines[0].category, "OfflineVBx");
}

TEST_F(PLDAVBxTests, UnusableInputsGiveTheEmptyOutput) {
    const platform::ScopedLogCapture log;
    const auto clustering = vbx();
    EXPECT_EQ(clustering.refine({}, {}), VBxOutput{});
    EXPECT_EQ(clustering.refine({{}, {}}, {0, 0}), VBxOutput{});
    EXPECT_EQ(logged(log, "VBx received empty feature vectors").size(), 1u);
    EXPECT_EQ(clustering.refine({{1.0, 2.0}, {1.0}}, {0, 1}), VBxOutput{});
    EXPECT_EQ(clustering.refine({{1.0, 2.0}}, {0, 1}), VBxOutput{});
    const auto inconsistent = logged(log, "VBx received inconsistent inputs");
    ASSERT_EQ(inconsistent.size(), 2u);
    EXPECT_EQ(inconsistent[0].level, platform::LogLevel::error);
}

TEST_F(PLDAVBxTests, SizesBeyondThirtyTwoBitsFailBeforeReadingInput) {
    const auto failure = [](std::size_t frames, std::size_t speakers, std::size_t dimension) -> std::string {
        try {
            VBxClustering::Run run;
            run.frameCount = frames;
            run.dimension = dimension;
            run.speakerCount = speakers;
            (void)VBxClustering::runVBx(run);
        } catch (const ASRError& error) {
            EXPECT_EQ(error.errorCase(), ASRError::Case::processingFailed);
            return error.message();
        }
        return "";
    };
    const std::size_t tooMany = std::size_t{1} << 31;
    EXPECT_EQ(failure(tooMany, tooMany, tooMany), "VBx frame count exceeds supported range");
    EXPECT_EQ(failure(1, tooMany, tooMany), "VBx speaker count exceeds supported range");
    EXPECT_EQ(failure(1, 1, tooMany), "VBx feature dimension exceeds supported range");
}

TEST_F(PLDAVBxTests, OneIterationGivesOneBound) {
    const Vectors features = {std::vector<double>(128, 0.2), std::vector<double>(128, -0.2)};
    EXPECT_EQ(vbx(std::vector<double>(128, 1.0), 1).refine(features, {0, 1}).elbos.size(), 1u);
}

TEST_F(PLDAVBxTests, SeparatedClustersKeepTheirLabels) {
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 0.3);
    Vectors features;
    std::vector<int> labels;
    for (int i = 0; i < 40; ++i) {
        const int label = i % 2;
        std::vector<double> feature(128);
        for (std::size_t k = 0; k < feature.size(); ++k) {
            const double centre = (k % 2 == static_cast<std::size_t>(label)) ? 3.0 : -3.0;
            feature[k] = centre + noise(random);
        }
        features.push_back(std::move(feature));
        labels.push_back(label);
    }
    const auto output = vbx().refine(features, labels);
    EXPECT_EQ(output.hardClusters, std::vector<std::vector<int>>{labels});
    for (std::size_t t = 0; t < features.size(); ++t) {
        EXPECT_GT(output.gamma[t][static_cast<std::size_t>(labels[t])], 0.99);
    }
    ASSERT_GE(output.elbos.size(), 2u);
    for (std::size_t i = 1; i < output.elbos.size(); ++i) {
        EXPECT_GE(output.elbos[i], output.elbos[i - 1] - 1e-9 * std::abs(output.elbos[i - 1]));
    }
    EXPECT_NEAR(output.pi[0] + output.pi[1], 1.0, 1e-12);
    EXPECT_EQ(output.activeClusterCount(), 2);
}

VBxOutput withWinners(int winners, std::vector<double> pi) {
    VBxOutput output;
    for (int i = 0; i < winners; ++i) {
        std::vector<double> row(static_cast<std::size_t>(winners), 0.0);
        row[static_cast<std::size_t>(i)] = 1.0;
        output.gamma.push_back(row);
    }
    output.numClusters = static_cast<int>(pi.size());
    output.pi = std::move(pi);
    output.elbos = {-3.0, -2.0};
    return output;
}

Vectors directions(int groups, int perGroup) {
    Vectors embeddings;
    for (int g = 0; g < groups; ++g) {
        for (int j = 0; j < perGroup; ++j) {
            std::vector<double> v(8, 0.01 * j);
            v[static_cast<std::size_t>(g)] = 1.0;
            embeddings.push_back(v);
        }
    }
    return embeddings;
}

TEST_F(PLDAVBxTests, ConstraintsReclusterOutsideTheBounds) {
    const platform::ScopedLogCapture log;
    const SpeakerCountConstraints bounds{.numSpeakers = std::nullopt, .minSpeakers = 2, .maxSpeakers = 4};
    const auto embeddings = directions(5, 3);

    const auto five = withWinners(5, {0.2, 0.2, 0.2, 0.2, 0.2});
    const auto adjusted = VBxClustering::applyConstraints(five, embeddings, bounds);
    EXPECT_TRUE(adjusted.wasAdjusted);
    EXPECT_EQ(adjusted.originalClusterCount, 5);
    EXPECT_EQ(adjusted.numClusters, 4);
    EXPECT_EQ(adjusted.centroids.size(), 4u);
    ASSERT_EQ(adjusted.hardClusters.size(), 1u);
    EXPECT_EQ(adjusted.hardClusters[0], KMeansClustering::clusterWithCentroidsNInit(embeddings, 4, 100, 10, 0).clusters);
    EXPECT_EQ(adjusted.gamma, five.gamma);
    EXPECT_EQ(adjusted.elbos, five.elbos);
    const auto lines = logged(log, "Speaker count ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "Speaker count 5 outside bounds [2, 4]; re-clustering to 4");
    EXPECT_EQ(lines[0].level, platform::LogLevel::info);
    EXPECT_EQ(lines[0].category, "OfflineVBx");

    const auto three = withWinners(3, {0.3, 0.3, 0.4});
    EXPECT_EQ(VBxClustering::applyConstraints(three, embeddings, bounds), three);
    EXPECT_EQ(VBxClustering::applyConstraints(five, embeddings, std::nullopt), five);

    const auto oneActive = VBxClustering::applyConstraints(withWinners(3, {1.0, 0.0, 0.0}), embeddings, bounds);
    EXPECT_TRUE(oneActive.wasAdjusted);
    EXPECT_EQ(oneActive.numClusters, 2);
    EXPECT_EQ(oneActive.originalClusterCount, 1);
}

}  // namespace
}  // namespace sonarith
