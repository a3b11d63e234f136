#include "whisper/DecodingInputs.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lyrebox {
namespace {

using Type = platform::MLMultiArrayDataType;
using quorvexcore::Float16;
using quorvexcore::makeMultiArray;

constexpr double masked = -10000;

// Inputs whose masks are `length` long and hold the given values, with the
// other tensors small and filled so that a stray write shows.
std::shared_ptr<DecodingInputs> decodingInputsWithMasks(std::int64_t length, std::int32_t updateFill,
                                                        float paddingFill) {
    return std::make_shared<DecodingInputs>(DecodingInputs::Fields{
        .initialPrompt = {50258, 50259},
        .inputIds = makeMultiArray({1}, Type::int32, std::int32_t{7}),
        .cacheLength = makeMultiArray({1}, Type::int32, std::int32_t{9}),
        .keyCache = makeMultiArray({1, 2, 1, length}, Type::float16, Float16::fromFloat(0.5f)),
        .valueCache = makeMultiArray({1, 2, 1, length}, Type::float16, Float16::fromFloat(0.5f)),
        .alignmentWeights = makeMultiArray({length, 3}, Type::float16, Float16::fromFloat(0.5f)),
        .kvCacheUpdateMask = makeMultiArray({1, length}, Type::int32, updateFill),
        .decoderKeyPaddingMask = makeMultiArray({1, length}, Type::float16, Float16::fromFloat(paddingFill)),
        .prefillKeyCache = nullptr,
        .prefillValueCache = nullptr,
    });
}

std::vector<double> decodingArrayValues(const platform::MLMultiArray& array) {
    std::vector<double> values;
    for (std::int64_t i = 0; i < array.count(); ++i) values.push_back(array.value(i));
    return values;
}

TEST(DecodingInputs, ResetFollowsThePrefilledSizeForEveryContextLength) {
    const struct {
        std::int64_t p;
        std::int64_t n;
        std::vector<double> update;
        std::vector<double> padding;
    } cases[] = {
        {3, 8, {0, 0, 0, 1, 0, 0, 0, 0}, {0, 0, 0, 0, masked, masked, masked, masked}},
        {0, 4, {1, 0, 0, 0}, {0, masked, masked, masked}},
        // A full cache: the 1 sits at the last index, everything is open.
        {4, 4, {0, 0, 0, 1}, {0, 0, 0, 0}},
        {9, 4, {0, 0, 0, 1}, {0, 0, 0, 0}},
        // A negative size closes everything.
        {-1, 4, {0, 0, 0, 0}, {masked, masked, masked, masked}},
    };
    for (const auto& testCase : cases) {
        // The masks start with values reset must overwrite.
        const auto inputs = decodingInputsWithMasks(testCase.n, 5, 3);
        inputs->reset(testCase.p, testCase.n);
        const std::string label = "p=" + std::to_string(testCase.p) + " n=" + std::to_string(testCase.n);
        EXPECT_EQ(inputs->cacheLength()->value(0), static_cast<double>(testCase.p)) << label;
        EXPECT_EQ(decodingArrayValues(*inputs->kvCacheUpdateMask()), testCase.update) << label;
        EXPECT_EQ(decodingArrayValues(*inputs->decoderKeyPaddingMask()), testCase.padding) << label;
    }
}

TEST(DecodingInputs, TheMaskedValueIsTheHalfFloatBitPattern) {
    const auto inputs = decodingInputsWithMasks(8, 0, 0);
    inputs->reset(3, 8);
    const auto& padding = *inputs->decoderKeyPaddingMask();
    const auto* bits = static_cast<const std::uint16_t*>(padding.dataPointer());
    for (std::int64_t i = 0; i < 8; ++i) {
        EXPECT_EQ(bits[padding.offsetOfLinearIndex(i)], i <= 3 ? 0x0000 : 0xF0E2) << i;
    }
}

TEST(DecodingInputs, ResetChangesNothingBeyondTheContextOrTheArrays) {
    // n = 0 changes cacheLength only.
    auto inputs = decodingInputsWithMasks(4, 5, 3);
    inputs->reset(2, 0);
    EXPECT_EQ(inputs->cacheLength()->value(0), 2);
    EXPECT_EQ(decodingArrayValues(*inputs->kvCacheUpdateMask()), std::vector<double>(4, 5));
    EXPECT_EQ(decodingArrayValues(*inputs->decoderKeyPaddingMask()), std::vector<double>(4, 3));

    // Entries at and past n keep their values, and so does every other tensor.
    inputs = decodingInputsWithMasks(6, 5, 3);
    inputs->reset(1, 4);
    EXPECT_EQ(decodingArrayValues(*inputs->kvCacheUpdateMask()), (std::vector<double>{0, 1, 0, 0, 5, 5}));
    EXPECT_EQ(decodingArrayValues(*inputs->decoderKeyPaddingMask()), (std::vector<double>{0, 0, masked, masked, 3, 3}));
    EXPECT_EQ(inputs->initialPrompt(), (std::vector<std::int64_t>{50258, 50259}));
    EXPECT_EQ(inputs->inputIds()->value(0), 7);
    for (const auto& tensor : {inputs->keyCache(), inputs->valueCache(), inputs->alignmentWeights()}) {
        EXPECT_EQ(decodingArrayValues(*tensor), std::vector<double>(static_cast<std::size_t>(tensor->count()), 0.5));
    }

    // A context longer than the masks writes only inside them: a full cache
    // moves the 1 past the last element, so none is left.
    inputs = decodingInputsWithMasks(3, 5, 3);
    inputs->reset(10, 1000000000000);
    EXPECT_EQ(decodingArrayValues(*inputs->kvCacheUpdateMask()), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(decodingArrayValues(*inputs->decoderKeyPaddingMask()), (std::vector<double>{0, 0, 0}));
    inputs->reset(1, 5);
    EXPECT_EQ(decodingArrayValues(*inputs->kvCacheUpdateMask()), (std::vector<double>{0, 1, 0}));
    EXPECT_EQ(decodingArrayValues(*inputs->decoderKeyPaddingMask()), (std::vector<double>{0, 0, masked}));
}

TEST(DecodingInputs, FieldsAreSharedAndReplaceable) {
    const auto inputs = decodingInputsWithMasks(4, 0, 0);
    const auto ids = makeMultiArray({1}, Type::int32, std::int32_t{50257});
    DecodingInputsType& generic = *inputs;
    generic.setInputIds(ids);
    generic.setInitialPrompt({1, 2, 3});
    EXPECT_EQ(inputs->inputIds(), ids);  // the same tensor, not a copy
    EXPECT_EQ(inputs->initialPrompt(), (std::vector<std::int64_t>{1, 2, 3}));
    const DecodingCache cache{
        .keyCache = inputs->keyCache(), .valueCache = inputs->valueCache(), .alignmentWeights = {}};
    EXPECT_EQ(cache.keyCache, inputs->keyCache());
    EXPECT_EQ(cache.alignmentWeights, nullptr);
}

TEST(DecodingInputsDeathTest, ANegativeContextIsNotAccepted) {
    const auto inputs = decodingInputsWithMasks(4, 0, 0);
    EXPECT_DEATH(inputs->reset(0, -1), "maxTokenContext -1 is negative");
}

}  // namespace
}  // namespace lyrebox
