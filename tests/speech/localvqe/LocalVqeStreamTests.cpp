// The LocalVQE stream and the manager's whole-signal enhancement, through a
// generated model whose output is mic − ref delayed by 256 samples: a correct
// stream returns exactly mic − ref, sample-aligned.

#include "speech/localvqe/LocalVqeStream.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <optional>
#include <stdexcept>
#include <thread>

#include "base/Error.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "speech/localvqe/LocalVqeError.hpp"
#include "speech/localvqe/LocalVqeManager.hpp"
#include "tests/speech/localvqe/LocalVqeTestModels.hpp"
#include "tests/support/Latch.hpp"
#include "tests/support/TempState.hpp"
#include "tests/support/WaitUntil.hpp"

namespace sonarith {
namespace {

namespace fs = std::filesystem;
using testing::countingModel;
using testing::LocalVqeFeature;
using testing::LocalVqeOutputs;
using testing::localVqeFunctionModel;
using testing::localVqeInputs;
using testing::localVqeOutputs;
using testing::randomSamples;

std::vector<float> differenceOf(const std::vector<float>& mic, const std::vector<float>& reference) {
    std::vector<float> difference(mic.size());
    for (std::size_t i = 0; i < mic.size(); ++i) difference[i] = mic[i] - reference[i];
    return difference;
}

std::vector<float> slice(const std::vector<float>& samples, std::size_t begin, std::size_t end) {
    return {samples.begin() + static_cast<std::ptrdiff_t>(begin), samples.begin() + static_cast<std::ptrdiff_t>(end)};
}

LocalVqeConfig configFor(int samplesPerCall) {
    LocalVqeConfig config;
    config.chunk = samplesPerCall == 256 ? LocalVqeChunk::realtime16ms : LocalVqeChunk::batch256ms;
    return config;
}

class LocalVqeStreamTest : public ::testing::Test {
protected:
    // The delay-identity bundle for blocks of `samplesPerCall`, its predictions counted in calls_.
    std::shared_ptr<platform::MLModel> delayModel(int samplesPerCall) {
        const fs::path bundle = state_.root() / ("delay-" + std::to_string(samplesPerCall) + ".mlmodelc");
        if (!fs::exists(bundle)) testing::writeDelayIdentityBundle(bundle, samplesPerCall);
        return countingModel(platform::MLModel::load(bundle), calls_);
    }

    // The delay model, whose prediction `wrap` may replace.
    std::shared_ptr<platform::MLModel> wrappedDelayModel(
        int samplesPerCall, std::function<LocalVqeOutputs(const platform::MLFeatureProvider&,
                                                          const std::shared_ptr<platform::MLModel>&)> wrap) {
        auto inner = delayModel(samplesPerCall);
        return localVqeFunctionModel(localVqeInputs(samplesPerCall), localVqeOutputs(samplesPerCall),
                                     [inner, wrap](const platform::MLFeatureProvider& input) { return wrap(input, inner); });
    }

    static LocalVqeOutputs predict(const platform::MLFeatureProvider& input, const std::shared_ptr<platform::MLModel>& model) {
        const auto output = model->prediction(input);
        LocalVqeOutputs outputs;
        for (const auto& name : output->featureNames()) outputs[name] = *output->featureValue(name);
        return outputs;
    }

    tolvane::testing::TempState state_;
    std::shared_ptr<std::atomic<int>> calls_ = std::make_shared<std::atomic<int>>(0);
};

TEST_F(LocalVqeStreamTest, WholeSignalComesBackAsMicMinusReferenceExactly) {
    for (const int samplesPerCall : {256, 4096}) {
        SCOPED_TRACE(samplesPerCall);
        const LocalVqeManager manager(configFor(samplesPerCall), delayModel(samplesPerCall));
        const auto mic = randomSamples(10'000, 1);
        const auto reference = randomSamples(10'000, 2);

        EXPECT_EQ(manager.process(mic, reference), differenceOf(mic, reference));
        EXPECT_EQ(manager.process(mic), mic);  // against silence
        EXPECT_TRUE(manager.process(std::vector<float>{}, std::vector<float>{}).empty());
    }
}

TEST_F(LocalVqeStreamTest, BatchBlocksKeepTheRestPendingAndFlushPadsPastTheDelay) {
    LocalVqeStream stream(delayModel(4096), 4096);
    const auto mic = randomSamples(10'000, 3);
    const auto reference = randomSamples(10'000, 4);
    const auto expected = differenceOf(mic, reference);

    const auto head = stream.enhance(mic, reference);
    EXPECT_EQ(*calls_, 2);
    EXPECT_EQ(head, slice(expected, 0, 7936));  // 1,808 samples stay pending

    const auto tail = stream.flush();  // 1,808 + 2,288 zeros: one block
    EXPECT_EQ(*calls_, 3);
    EXPECT_EQ(tail, slice(expected, 7936, 10'000));

    // The stream is fresh again: a new clip drops the delay again.
    const auto next = randomSamples(4096, 5);
    EXPECT_EQ(stream.enhance(next, std::vector<float>(4096, 0.0F)), slice(next, 0, 3840));
}

TEST_F(LocalVqeStreamTest, RealtimeBlocksReturnOneCallLate) {
    LocalVqeStream stream(delayModel(256), 256);
    const auto mic = randomSamples(512, 6);
    const std::vector<float> silence(256, 0.0F);

    EXPECT_TRUE(stream.enhance(slice(mic, 0, 256), silence).empty());
    EXPECT_EQ(*calls_, 1);
    EXPECT_EQ(stream.enhance(slice(mic, 256, 512), silence), slice(mic, 0, 256));
    EXPECT_EQ(stream.flush(), slice(mic, 256, 512));
    EXPECT_EQ(*calls_, 3);
}

TEST_F(LocalVqeStreamTest, NothingIsCalledBeforeABlockIsWholeOrWhenNothingIsLeftToFlush) {
    LocalVqeStream stream(delayModel(4096), 4096);
    EXPECT_TRUE(stream.flush().empty());  // fresh

    const auto mic = randomSamples(4000, 7);
    EXPECT_TRUE(stream.enhance(mic, mic).empty());
    EXPECT_EQ(*calls_, 0);
    EXPECT_EQ(stream.flush(), std::vector<float>(4000, 0.0F));
    EXPECT_EQ(*calls_, 2);  // 4,000 + 256 samples need two blocks
    EXPECT_TRUE(stream.flush().empty());  // twice
    EXPECT_TRUE(stream.enhance(std::vector<float>{}, std::vector<float>{}).empty());
    EXPECT_EQ(*calls_, 2);
}

TEST_F(LocalVqeStreamTest, LengthMismatchChangesNothing) {
    LocalVqeStream stream(delayModel(256), 256);
    const auto mic = randomSamples(300, 8);
    ASSERT_TRUE(stream.enhance(slice(mic, 0, 100), std::vector<float>(100, 0.0F)).empty());
    try {
        (void)stream.enhance(std::vector<float>(100, 1.0F), std::vector<float>(99, 1.0F));
        FAIL() << "lengths differ";
    } catch (const LocalVqeError& error) {
        EXPECT_EQ(error.errorCase(), LocalVqeError::Case::lengthMismatch);
        EXPECT_EQ(error.description(), "LocalVQE mic (100) and reference (99) sample counts differ");
    }
    EXPECT_EQ(*calls_, 0);
    EXPECT_EQ(stream.flush(), slice(mic, 0, 100));  // the first 100 samples were kept
}

TEST_F(LocalVqeStreamTest, AFailedCallStartsANewClip) {
    auto failOn = std::make_shared<int>(2);
    auto model = wrappedDelayModel(4096, [failOn](const platform::MLFeatureProvider& input, const auto& inner) {
        if (--*failOn == 0) throw std::runtime_error("the engine stopped");
        return predict(input, inner);
    });
    LocalVqeStream stream(model, 4096);
    const auto mic = randomSamples(8192, 9);
    const std::vector<float> silence(8192, 0.0F);
    try {
        (void)stream.enhance(mic, silence);
        FAIL() << "the second call fails";
    } catch (const LocalVqeError& error) {
        EXPECT_EQ(error.description(), "LocalVQE processing failed: the engine stopped");
    }
    // Nothing of the failed clip is pending and its first 256 samples are dropped again.
    const auto next = randomSamples(4096, 10);
    EXPECT_EQ(stream.enhance(next, slice(silence, 0, 4096)), slice(next, 0, 3840));
    EXPECT_EQ(stream.flush(), slice(next, 3840, 4096));
}

TEST_F(LocalVqeStreamTest, MissingOutputsFailTheCallByName) {
    struct Case {
        std::string dropped;
        std::string description;
    };
    for (const Case& c : {Case{"enhanced", "LocalVQE processing failed: missing 'enhanced' output"},
                          Case{"out_buf", "LocalVQE processing failed: missing state output 'buf'"}}) {
        auto model = wrappedDelayModel(256, [c](const platform::MLFeatureProvider& input, const auto& inner) {
            auto outputs = predict(input, inner);
            outputs.erase(c.dropped);
            return outputs;
        });
        LocalVqeStream stream(model, 256);
        try {
            (void)stream.enhance(std::vector<float>(256, 0.5F), std::vector<float>(256, 0.0F));
            FAIL() << c.dropped;
        } catch (const LocalVqeError& error) {
            EXPECT_EQ(error.errorCase(), LocalVqeError::Case::modelProcessingFailed);
            EXPECT_EQ(error.description(), c.description);
        }
    }
}

TEST_F(LocalVqeStreamTest, InvalidInterfacesBuildNoStream) {
    const auto answerNothing = [](const platform::MLFeatureProvider&) { return LocalVqeOutputs{}; };
    struct Case {
        std::string name;
        std::vector<LocalVqeFeature> inputs;
        std::vector<LocalVqeFeature> outputs;
        std::string description;
    };
    const std::vector<Case> cases{
        {"a 256-sample model for 4096-sample blocks", localVqeInputs(256), localVqeOutputs(256),
         "Failed to load LocalVQE model: model consumes 256 samples per call, expected 4096"},
        {"reference of another shape", {{"mic", {1, 4096}}, {"ref", {4096}}, {"in_buf", {1, 256}}}, localVqeOutputs(4096),
         "Failed to load LocalVQE model: model consumes 4096 samples per call, expected 4096"},
        {"a state without its output", {{"mic", {1, 4096}}, {"ref", {1, 4096}}, {"in_h", {1, 8}}},
         {{"enhanced", {1, 4096}}},
         "Failed to load LocalVQE model: state 'h' has no matching output"},
        {"no state", {{"mic", {1, 4096}}, {"ref", {1, 4096}}}, {{"enhanced", {1, 4096}}},
         "Failed to load LocalVQE model: model exposes no in_*/out_* state tensors"},
        {"no reference", {{"mic", {1, 4096}}, {"in_buf", {1, 256}}}, localVqeOutputs(4096),
         "Failed to load LocalVQE model: model lacks 'mic'/'ref' inputs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            LocalVqeStream stream(localVqeFunctionModel(c.inputs, c.outputs, answerNothing), 4096);
            FAIL() << "built";
        } catch (const LocalVqeError& error) {
            EXPECT_EQ(error.errorCase(), LocalVqeError::Case::modelLoadingFailed);
            EXPECT_EQ(error.description(), c.description);
        }
    }
}

TEST_F(LocalVqeStreamTest, StatesAreFedInNameOrderAndEachCarriesItsOwnOutput) {
    // Declared b before a; out_a = in_a + 1, out_b = in_b + 10.
    std::vector<std::vector<std::string>> namesSeen;
    std::vector<std::pair<double, double>> valuesSeen;
    auto model = localVqeFunctionModel(
        {{"mic", {1, 256}}, {"ref", {1, 256}}, {"in_b", {1, 2}}, {"in_a", {1, 3}}},
        {{"enhanced", {1, 256}}, {"out_b", {1, 2}}, {"out_a", {1, 3}}},
        [&](const platform::MLFeatureProvider& input) {
            std::vector<std::string> names;
            for (const auto& name : input.featureNames()) {
                if (name.starts_with("in_")) names.push_back(name);
            }
            namesSeen.push_back(names);
            const double a = input.featureValue("in_a")->multiArrayValue()->value(0);
            const double b = input.featureValue("in_b")->multiArrayValue()->value(0);
            valuesSeen.emplace_back(a, b);
            return LocalVqeOutputs{{"enhanced", testing::localVqeArray({1, 256}, 0.0F)},
                                   {"out_a", testing::localVqeArray({1, 3}, static_cast<float>(a + 1))},
                                   {"out_b", testing::localVqeArray({1, 2}, static_cast<float>(b + 10))}};
        });
    LocalVqeStream stream(model, 256);
    EXPECT_EQ(stream.stateCount(), 2);
    (void)stream.enhance(std::vector<float>(768, 0.0F), std::vector<float>(768, 0.0F));

    const std::vector<std::string> order{"in_a", "in_b"};
    EXPECT_EQ(namesSeen, (std::vector<std::vector<std::string>>{order, order, order}));
    EXPECT_EQ(valuesSeen, (std::vector<std::pair<double, double>>{{0, 0}, {1, 10}, {2, 20}}));

    stream.reset();  // back to zero states
    (void)stream.enhance(std::vector<float>(256, 0.0F), std::vector<float>(256, 0.0F));
    EXPECT_EQ(valuesSeen.back(), (std::pair<double, double>{0, 0}));
}

// A stream over the delay model whose predictions wait at `gate` and never overlap.
class LocalVqeSlotTest : public LocalVqeStreamTest {
protected:
    std::unique_ptr<LocalVqeStream> heldStream() {
        auto model = wrappedDelayModel(4096, [this](const platform::MLFeatureProvider& input, const auto& inner) {
            if (++running_ > 1) overlapped_ = true;
            gate_->pass();
            auto outputs = predict(input, inner);
            --running_;
            return outputs;
        });
        return std::make_unique<LocalVqeStream>(model, 4096);
    }

    std::shared_ptr<tolvane::testing::Latch> gate_ = std::make_shared<tolvane::testing::Latch>();
    std::atomic<int> running_{0};
    std::atomic<bool> overlapped_{false};
};

TEST_F(LocalVqeSlotTest, ConcurrentCallsRunInArrivalOrderOnOneClip) {
    auto stream = heldStream();
    const auto mic = randomSamples(8192, 11);
    const std::vector<float> silence(4096, 0.0F);
    std::vector<float> first;
    std::vector<float> second;

    std::jthread holder([&] { first = stream->enhance(slice(mic, 0, 4096), silence); });
    ASSERT_TRUE(gate_->waitForArrivals(1));
    std::jthread waiter([&] { second = stream->enhance(slice(mic, 4096, 8192), silence); });
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return stream->waitingOperations() == 1; }));
    gate_->open();
    holder.join();
    waiter.join();

    EXPECT_FALSE(overlapped_);
    EXPECT_EQ(first, slice(mic, 0, 3840));
    EXPECT_EQ(second, slice(mic, 3840, 7936));  // continues the first's clip
}

TEST_F(LocalVqeSlotTest, CancellingAWaiterLeavesTheHolderAlone) {
    auto stream = heldStream();
    const auto mic = randomSamples(8192, 12);
    const std::vector<float> silence(4096, 0.0F);
    std::vector<float> first;
    std::exception_ptr waiterError;
    std::stop_source waiterStop;

    std::jthread holder([&] { first = stream->enhance(slice(mic, 0, 4096), silence); });
    ASSERT_TRUE(gate_->waitForArrivals(1));
    std::jthread waiter([&] {
        try {
            (void)stream->enhance(slice(mic, 4096, 8192), silence, waiterStop.get_token());
        } catch (...) {
            waiterError = std::current_exception();
        }
    });
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return stream->waitingOperations() == 1; }));
    waiterStop.request_stop();
    waiter.join();
    EXPECT_EQ(stream->waitingOperations(), 0U);
    ASSERT_TRUE(waiterError);
    EXPECT_THROW(std::rethrow_exception(waiterError), tolvane::CancellationError);

    gate_->open();
    holder.join();
    EXPECT_EQ(first, slice(mic, 0, 3840));
    // The cancelled samples never joined the clip.
    EXPECT_EQ(stream->flush(), slice(mic, 3840, 4096));
}

}  // namespace
}  // namespace sonarith
