#include "core/capture/DictationBufferConversion.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tolvane {
namespace {

using platform::AudioCommonFormat;
using platform::AudioFormat;
using platform::PcmBuffer;

// A buffer of `frames` frames whose channel c holds `sample(c, i)`.
std::shared_ptr<PcmBuffer> conversionTestBuffer(AudioCommonFormat type, double rate, std::uint32_t channels,
                                                bool interleaved, std::uint32_t frames,
                                                const std::function<float(std::uint32_t, std::uint32_t)>& sample) {
    const auto format = AudioFormat::make(type, rate, channels, interleaved);
    auto buffer = std::make_shared<PcmBuffer>(*PcmBuffer::make(*format, std::max<std::uint32_t>(frames, 1)));
    buffer->setFrameLength(frames);
    for (std::uint32_t c = 0; c < channels; ++c) {
        for (std::uint32_t i = 0; i < frames; ++i) buffer->setSampleFromFloat(c, i, sample(c, i));
    }
    return buffer;
}

float conversionSine(std::uint32_t, std::uint32_t i) { return 0.5f * std::sin(0.05f * float(i)); }

TEST(DictationBufferConversionTest, MonoAndInterleavedBuffersPassThroughTheSameObject) {
    const auto mono = conversionTestBuffer(AudioCommonFormat::pcmFormatInt16, 48'000, 1, false, 8, conversionSine);
    EXPECT_EQ(extractChannelZero(mono), mono);
    EXPECT_EQ(downmixChannelsToMono(mono), mono);
    const auto interleaved = conversionTestBuffer(AudioCommonFormat::pcmFormatFloat32, 48'000, 2, true, 8, conversionSine);
    EXPECT_EQ(extractChannelZero(interleaved), interleaved);
    const auto monoDouble = conversionTestBuffer(AudioCommonFormat::pcmFormatFloat64, 48'000, 1, false, 8, conversionSine);
    EXPECT_EQ(downmixChannelsToMono(monoDouble), monoDouble);
}

TEST(DictationBufferConversionTest, DownmixAveragesUnlessTheChannelsCancel) {
    struct Case {
        const char* name;
        AudioCommonFormat type;
        bool interleaved;
        std::function<float(std::uint32_t, std::uint32_t)> sample;
        std::function<float(std::uint32_t)> expected;
    };
    const auto left = [](std::uint32_t i) { return 0.5f * std::sin(0.05f * float(i)); };
    const std::vector<Case> cases = {
        {"inverted right gives the left exactly", AudioCommonFormat::pcmFormatFloat32, false,
         [&](std::uint32_t c, std::uint32_t i) { return c == 0 ? left(i) : -left(i); }, left},
        {"identical channels", AudioCommonFormat::pcmFormatFloat32, true, [&](std::uint32_t, std::uint32_t i) { return left(i); },
         left},
        {"one and zero give a half", AudioCommonFormat::pcmFormatFloat32, false,
         [](std::uint32_t c, std::uint32_t) { return c == 0 ? 1.0f : 0.0f; }, [](std::uint32_t) { return 0.5f; }},
        {"equal energy cancelling: the first channel", AudioCommonFormat::pcmFormatFloat32, false,
         [](std::uint32_t c, std::uint32_t) { return c == 0 ? 0.25f : -0.25f; }, [](std::uint32_t) { return 0.25f; }},
    };
    for (const auto& c : cases) {
        const auto stereo = conversionTestBuffer(c.type, 48'000, 2, c.interleaved, 64, c.sample);
        const auto mono = downmixChannelsToMono(stereo);
        ASSERT_TRUE(mono) << c.name;
        EXPECT_EQ(mono->format().channelCount, 1u);
        for (std::uint32_t i = 0; i < 64; ++i) ASSERT_EQ(mono->floatChannelData(0)[i], c.expected(i)) << c.name << " " << i;
    }
    // Integer scaling: 32767 → 1.0, -32768 → slightly below -1; -2^31 → -1 exactly.
    const auto int16 = conversionTestBuffer(AudioCommonFormat::pcmFormatInt16, 48'000, 1, false, 2, [](auto, auto) { return 0.0f; });
    std::vector<float> out(2);
    const_cast<std::int16_t*>(int16->int16ChannelData(0))[0] = 32767;
    const_cast<std::int16_t*>(int16->int16ChannelData(0))[1] = -32768;
    ASSERT_TRUE(fillDownmixedInt16(*int16, 1, 2, out.data()));
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], -32768.0f / 32767.0f);
    const auto int32 = conversionTestBuffer(AudioCommonFormat::pcmFormatInt32, 48'000, 1, false, 1, [](auto, auto) { return 0.0f; });
    const_cast<std::int32_t*>(int32->int32ChannelData(0))[0] = INT32_MIN;
    ASSERT_TRUE(fillDownmixedInt32(*int32, 1, 1, out.data()));
    EXPECT_EQ(out[0], -1.0f);
    EXPECT_FALSE(fillDownmixedFloat32(*int32, 1, 1, out.data()));  // no float data there

    // 64-bit float stereo cannot be mixed; 0 frames give empty buffers.
    EXPECT_FALSE(downmixChannelsToMono(conversionTestBuffer(AudioCommonFormat::pcmFormatFloat64, 48'000, 2, false, 4, conversionSine)));
    const auto empty = conversionTestBuffer(AudioCommonFormat::pcmFormatInt32, 48'000, 2, false, 0, conversionSine);
    EXPECT_EQ(downmixChannelsToMono(empty)->frameLength(), 0u);
    EXPECT_EQ(extractChannelZero(empty)->frameLength(), 0u);
    EXPECT_EQ(copyPCMBufferForAsyncUse(*empty)->frameLength(), 0u);
}

TEST(DictationBufferConversionTest, CopiesAndChannelZeroKeepTheSamples) {
    for (const bool interleaved : {false, true}) {
        const auto source = conversionTestBuffer(AudioCommonFormat::pcmFormatInt16, 44'100, 2, interleaved, 100,
                                                 [](std::uint32_t c, std::uint32_t i) { return float(c) * 0.5f - 0.001f * float(i); });
        const auto copy = copyPCMBufferForAsyncUse(*source);
        ASSERT_TRUE(copy);
        EXPECT_NE(copy.get(), source.get());
        EXPECT_EQ(copy->format(), source->format());
        for (std::uint32_t i = 0; i < 100; ++i) EXPECT_EQ(copy->sampleAsFloat(1, i), source->sampleAsFloat(1, i));
    }
    const auto stereo = conversionTestBuffer(AudioCommonFormat::pcmFormatInt32, 48'000, 2, false, 10,
                                             [](std::uint32_t c, std::uint32_t i) { return c == 0 ? 0.01f * float(i) : 0.9f; });
    const auto first = extractChannelZero(stereo);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->format().channelCount, 1u);
    EXPECT_EQ(first->format().commonFormat, AudioCommonFormat::pcmFormatInt32);
    EXPECT_EQ(first->int32ChannelData(0)[7], stereo->int32ChannelData(0)[7]);
}

TEST(DictationBufferConversionTest, ConversionCapacitiesAndTheCachedConverter) {
    const auto output = *AudioFormat::standard(16'000, 1);
    struct Case {
        double rate;
        std::uint32_t frames;
        std::uint32_t capacity;
    };
    for (const Case& c : std::vector<Case>{{48'000, 4'800, 1'600}, {44'100, 4'410, 1'600}, {44'100, 441, 160}}) {
        TapConverterCache cache;
        const auto input = conversionTestBuffer(AudioCommonFormat::pcmFormatFloat32, c.rate, 1, false, c.frames, conversionSine);
        const auto result = convertDictationBuffer(*input, output, cache);
        ASSERT_EQ(result.kind, DictationBufferConversionResult::Kind::converted) << c.rate;
        EXPECT_EQ(result.buffer->frameCapacity(), c.capacity) << c.rate << " " << c.frames;
        EXPECT_LE(result.buffer->frameLength(), c.capacity);
    }
    TapConverterCache cache;
    const auto input = conversionTestBuffer(AudioCommonFormat::pcmFormatFloat32, 48'000, 1, false, 4'800, conversionSine);
    (void)convertDictationBuffer(*input, output, cache);
    const auto* converter = cache.converter.get();
    (void)convertDictationBuffer(*input, output, cache);
    EXPECT_EQ(cache.converter.get(), converter);  // an equal format keeps it
    const auto other = conversionTestBuffer(AudioCommonFormat::pcmFormatFloat32, 44'100, 1, false, 441, conversionSine);
    (void)convertDictationBuffer(*other, output, cache);
    EXPECT_EQ(cache.sourceFormat->sampleRate, 44'100);  // a new format replaces it

    // A whole second in 4,800-frame buffers gives about a second out.
    TapConverterCache stream;
    std::uint64_t produced = 0;
    for (int i = 0; i < 10; ++i) {
        const auto result = convertDictationBuffer(*input, output, stream);
        if (result.kind == DictationBufferConversionResult::Kind::converted) produced += result.buffer->frameLength();
    }
    EXPECT_NEAR(double(produced), 16'000.0, 400.0);

    const auto none = conversionTestBuffer(AudioCommonFormat::pcmFormatFloat32, 48'000, 1, false, 0, conversionSine);
    EXPECT_EQ(convertDictationBuffer(*none, output, stream).kind, DictationBufferConversionResult::Kind::noOutput);
}

TEST(DictationBufferConversionTest, ConverterFailuresBecomeTheirMessages) {
    // A converter that cannot be made for the format, for every buffer of it.
    AudioFormat broken = *AudioFormat::standard(16'000, 1);
    broken.sampleRate = 0;
    TapConverterCache cache;
    const auto stereo = conversionTestBuffer(AudioCommonFormat::pcmFormatFloat32, 48'000, 2, false, 480, conversionSine);
    for (int i = 0; i < 2; ++i) {
        const auto result = convertDictationBuffer(*stereo, broken, cache);
        EXPECT_EQ(result.kind, DictationBufferConversionResult::Kind::failed);
        EXPECT_EQ(result.message, "converter_init_failed sr=48000.0 ch=2");
    }
    using platform::ConversionResult;
    using platform::ConverterOutputStatus;
    EXPECT_EQ(dictationConversionResult(ConversionResult{ConverterOutputStatus::error, std::nullopt}, nullptr).message,
              "converter_error error_type=unknown");
    const auto described = dictationConversionResult(ConversionResult{ConverterOutputStatus::error, "bad"}, nullptr);
    EXPECT_TRUE(described.message.starts_with("converter_error error_type=")) << described.message;
    EXPECT_TRUE(described.message.ends_with(" bridged_error_code=1")) << described.message;
    EXPECT_EQ(dictationConversionResult(ConversionResult{ConverterOutputStatus::endOfStream, std::nullopt}, nullptr).kind,
              DictationBufferConversionResult::Kind::noOutput);
    auto empty = std::make_shared<PcmBuffer>(*PcmBuffer::make(*AudioFormat::standard(16'000, 1), 4));
    EXPECT_EQ(dictationConversionResult(ConversionResult{ConverterOutputStatus::inputRanDry, std::nullopt}, empty).kind,
              DictationBufferConversionResult::Kind::noOutput);
}

}  // namespace
}  // namespace tolvane
