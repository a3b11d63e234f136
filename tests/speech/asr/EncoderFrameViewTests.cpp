#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "speech/asr/EncoderCacheManager.hpp"
#include "speech/asr/EncoderFrameView.hpp"
#include "speech/core/ASRError.hpp"

namespace sonarith {
namespace {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

// Element (0, i, j) holds i * 1000 + j.
std::shared_ptr<MLMultiArray> numbered(std::int64_t a, std::int64_t b,
                                       MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
    auto array = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, a, b}, type);
    if (type == MLMultiArrayDataType::float32) {
        auto* memory = static_cast<float*>(array->dataPointer());
        for (std::int64_t i = 0; i < a; ++i) {
            for (std::int64_t j = 0; j < b; ++j) memory[i * b + j] = static_cast<float>(i * 1000 + j);
        }
    }
    return array;
}

std::string failure(const std::function<void()>& body) {
    try {
        body();
    } catch (const ASRError& error) {
        EXPECT_EQ(error.errorCase(), ASRError::Case::processingFailed);
        return error.description();
    }
    return "no failure";
}

TEST(EncoderFrameViewTests, HiddenByTimeLayout) {
    const EncoderFrameView view(numbered(1024, 188), 100, 1024);
    EXPECT_EQ(view.hiddenAxis(), 1);
    EXPECT_EQ(view.timeAxis(), 2);
    EXPECT_EQ(view.count(), 100);
    EXPECT_EQ(view.timeStride(), 1);
    EXPECT_EQ(view.hiddenStride(), 188);
    EXPECT_EQ(view.timeBaseOffset(), 0);

    std::vector<float> frame(1024, -1);
    view.copyFrame(99, frame.data(), 1);
    EXPECT_EQ(frame[0], 99);
    EXPECT_EQ(frame[1023], 1023 * 1000 + 99);

    std::vector<float> untouched(1024, -1);
    EXPECT_EQ(failure([&] { view.copyFrame(100, untouched.data(), 1); }),
              "ASR processing failed: Encoder frame index out of range: 100");
    EXPECT_EQ(failure([&] { view.copyFrame(-1, untouched.data(), 1); }),
              "ASR processing failed: Encoder frame index out of range: -1");
    EXPECT_EQ(failure([&] { view.copyFrame(0, untouched.data(), -2); }),
              "ASR processing failed: Invalid destination stride: -2");
    EXPECT_EQ(failure([&] { view.copyFrame(0, untouched.data(), std::int64_t{1} << 31); }),
              "ASR processing failed: Destination stride exceeds supported range");
    EXPECT_EQ(untouched, std::vector<float>(1024, -1));
}

TEST(EncoderFrameViewTests, TimeByHiddenLayoutAndSquareOutputs) {
    const EncoderFrameView view(numbered(188, 1024), 500, 1024);
    EXPECT_EQ(view.timeAxis(), 1);
    EXPECT_EQ(view.hiddenAxis(), 2);
    EXPECT_EQ(view.count(), 188);
    EXPECT_EQ(view.timeStride(), 1024);
    EXPECT_EQ(view.hiddenStride(), 1);
    std::vector<float> frame(1024);
    view.copyFrame(187, frame.data(), 1);
    EXPECT_EQ(frame[0], 187000);
    EXPECT_EQ(frame[5], 187005);

    EXPECT_EQ(EncoderFrameView(numbered(1024, 1024), 10, 1024).hiddenAxis(), 1);
}

TEST(EncoderFrameViewTests, PaddedStridesAndStridedDestination) {
    // [1, 4 hidden, 3 frames] with rows padded to 8 elements.
    std::vector<float> memory(32, -7);
    for (int h = 0; h < 4; ++h) {
        for (int t = 0; t < 3; ++t) memory[static_cast<std::size_t>(h * 8 + t)] = static_cast<float>(h * 10 + t);
    }
    auto array = std::make_shared<MLMultiArray>(memory.data(), std::vector<std::int64_t>{1, 4, 3},
                                                MLMultiArrayDataType::float32, std::vector<std::int64_t>{32, 8, 1});
    const EncoderFrameView view(array, 3, 4);
    std::vector<float> destination(8, -1);
    view.copyFrame(2, destination.data(), 2);
    EXPECT_EQ(destination, (std::vector<float>{2, -1, 12, -1, 22, -1, 32, -1}));
}

TEST(EncoderFrameViewTests, RejectsUnusableOutputsInOrder) {
    const auto make = [](std::vector<std::int64_t> shape, MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
        return std::make_shared<MLMultiArray>(std::move(shape), type);
    };
    EXPECT_EQ(failure([&] {
                  EncoderFrameView(make({2, 1024, 188}), 100, 1024);
              }),
              "ASR processing failed: Unsupported batch dimension: 2");
    EXPECT_EQ(failure([&] {
                  EncoderFrameView(make({1, 640, 188}), 100, 1024);
              }),
              "ASR processing failed: Encoder hidden size mismatch: [1, 640, 188], expected 1024");
    EXPECT_EQ(failure([&] {
                  EncoderFrameView(make({1, 1024}), 100, 1024);
              }),
              "ASR processing failed: Invalid encoder output shape: [1, 1024]");
    EXPECT_EQ(failure([&] {
                  EncoderFrameView(make({1, 1024, 188}, MLMultiArrayDataType::float16), 0, 1024);
              }),
              "ASR processing failed: Encoder output has no frames");
    EXPECT_EQ(failure([&] {
                  EncoderFrameView(make({1, 1024, 188}, MLMultiArrayDataType::float16), 10, 1024);
              }),
              "ASR processing failed: Unsupported encoder output type: float16");
}

TEST(EncoderCacheManagerTests, ZeroCachesAndCachesReadBack) {
    const auto caches = EncoderCacheManager::createInitialCaches({{2, 3}, {4}, {1}});
    EXPECT_EQ(caches.channel->shape(), (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(caches.channel->dataType(), MLMultiArrayDataType::float32);
    EXPECT_EQ(caches.time->shape(), std::vector<std::int64_t>{4});
    EXPECT_EQ(caches.len->dataType(), MLMultiArrayDataType::int32);
    for (const auto& array : {caches.channel, caches.time, caches.len}) {
        for (std::int64_t k = 0; k < array->count(); ++k) EXPECT_EQ(array->value(k), 0);
    }

    const platform::MLDictionaryFeatureProvider output(
        {{"ch", platform::MLFeatureValue::fromMultiArray(caches.channel)},
         {"len", platform::MLFeatureValue::fromMultiArray(caches.len)},
         {"time", platform::MLFeatureValue::fromInt64(3)}});
    const auto read = EncoderCacheManager::extractCachesFromOutput(output, "ch", "time", "len");
    EXPECT_EQ(read.channel, caches.channel);
    EXPECT_EQ(read.time, nullptr);
    EXPECT_EQ(read.len, caches.len);
    EXPECT_EQ(EncoderCacheManager::extractCachesFromOutput(output, "x", "ch", "len").channel, nullptr);
}

}  // namespace
}  // namespace sonarith
