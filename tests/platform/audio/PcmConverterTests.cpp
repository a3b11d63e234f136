#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "platform/audio/PcmConverter.hpp"

using namespace platform;

namespace {

// Feeds `input` in blocks of `block` frames, then the end of the stream; returns channel 0 of the output.
std::vector<float> convertAll(PcmConverter& converter, const PcmBuffer& input, std::uint32_t block,
                              std::uint32_t outCapacity) {
    std::uint32_t offset = 0;
    std::optional<PcmBuffer> piece;
    PcmConverter::InputBlock supply = [&](std::uint32_t, ConverterInputStatus& status) -> const PcmBuffer* {
        if (offset >= input.frameLength()) {
            status = ConverterInputStatus::endOfStream;
            return nullptr;
        }
        const std::uint32_t n = std::min(block, input.frameLength() - offset);
        piece = PcmBuffer::make(input.format(), n);
        for (std::uint32_t c = 0; c < input.format().channelCount; ++c)
            for (std::uint32_t i = 0; i < n; ++i) piece->setSampleFromFloat(c, i, input.sampleAsFloat(c, offset + i));
        piece->setFrameLength(n);
        offset += n;
        status = ConverterInputStatus::haveData;
        return &*piece;
    };
    auto out = PcmBuffer::make(converter.outputFormat(), outCapacity);
    std::vector<float> result;
    for (int guard = 0; guard < 100000; ++guard) {
        auto r = converter.convert(*out, supply);
        EXPECT_NE(r.status, ConverterOutputStatus::error);
        for (std::uint32_t i = 0; i < out->frameLength(); ++i) result.push_back(out->sampleAsFloat(0, i));
        if (r.status == ConverterOutputStatus::endOfStream || r.status == ConverterOutputStatus::error) break;
    }
    return result;
}

PcmBuffer toneBuffer(const AudioFormat& format, std::uint32_t frames, double hz) {
    auto buffer = *PcmBuffer::make(format, frames);
    for (std::uint32_t c = 0; c < format.channelCount; ++c)
        for (std::uint32_t i = 0; i < frames; ++i)
            buffer.setSampleFromFloat(c, i, float(0.5 * std::sin(2 * std::numbers::pi * hz * i / format.sampleRate)));
    buffer.setFrameLength(frames);
    return buffer;
}

}  // namespace

TEST(PcmConverterTests, ResamplesToTheExpectedLengthAndKeepsTheTone) {
    struct Case {
        double from, to;
        std::uint32_t channels;
        bool interleaved;
        SampleRateConverterQuality quality;
        std::uint32_t block;  // input frames handed over per call
    };
    const std::vector<Case> cases = {
        {44100, 16000, 2, true, SampleRateConverterQuality::mastering, 4096},
        {48000, 16000, 1, false, SampleRateConverterQuality::high, 4096},
        {8000, 16000, 1, false, SampleRateConverterQuality::mastering, 4096},
        // One buffer larger than the converter's internal slices, read across many output calls.
        {44100, 16000, 2, false, SampleRateConverterQuality::mastering, 44100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        auto in = toneBuffer(*AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, c.from, c.channels, c.interleaved),
                             std::uint32_t(c.from), 440);
        auto converter = PcmConverter::make(in.format(), *AudioFormat::standard(c.to, 1));
        ASSERT_TRUE(converter);
        converter->setQuality(c.quality);
        const auto out = convertAll(*converter, in, c.block, 1000);
        EXPECT_NEAR(double(out.size()), c.to, 1.0);
        // Compare against the ideal tone at the new rate, away from the edges.
        double err = 0;
        for (std::size_t i = 1000; i + 1000 < out.size(); ++i)
            err = std::max(err, std::fabs(out[i] - 0.5 * std::sin(2 * std::numbers::pi * 440 * double(i) / c.to)));
        EXPECT_LT(err, 0.01);
    }
}

TEST(PcmConverterTests, EqualRatesPassSamplesThroughAndMixChannels) {
    auto format = *AudioFormat::make(AudioCommonFormat::pcmFormatInt16, 16000, 2, true);
    auto in = *PcmBuffer::make(format, 3);
    const std::int16_t left[] = {1000, -2000, 16384}, right[] = {3000, 2000, 0};
    for (std::uint32_t i = 0; i < 3; ++i) {
        in.int16ChannelData(0)[2 * i] = left[i];
        in.int16ChannelData(1)[2 * i] = right[i];
    }
    in.setFrameLength(3);
    auto converter = PcmConverter::make(format, *AudioFormat::standard(16000, 1));
    const auto out = convertAll(*converter, in, 2, 2);
    ASSERT_EQ(out.size(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(out[i], (left[i] + right[i]) / 2.0f / 32768.0f);
    // After the end of the stream every call reports it again, with no frames.
    auto buffer = PcmBuffer::make(converter->outputFormat(), 4);
    EXPECT_EQ(converter->convert(*buffer, nullptr).status, ConverterOutputStatus::endOfStream);
    EXPECT_EQ(buffer->frameLength(), 0u);
}

TEST(PcmBufferTests, AdoptTakesOverWholeFrames) {
    auto stereo = PcmBuffer::adopt(*AudioFormat::standard(8000, 2), {1, 2, 3, 4, 5, 6});
    ASSERT_TRUE(stereo);
    EXPECT_EQ(stereo->frameLength(), 3u);
    EXPECT_EQ(stereo->floatChannelData(1)[0], 4.0f);
    EXPECT_FALSE(PcmBuffer::adopt(*AudioFormat::standard(8000, 2), {1, 2, 3}));
    EXPECT_FALSE(PcmBuffer::adopt(*AudioFormat::standard(8000, 1), {}));
    EXPECT_FALSE(PcmBuffer::adopt(*AudioFormat::make(AudioCommonFormat::pcmFormatInt16, 8000, 1, false), {1}));
    EXPECT_FALSE(PcmBuffer::make(*AudioFormat::standard(8000, 1), 0));
}

TEST(PcmConverterTests, ReportsInputRanDryAndRejectsWrongFormats) {
    auto format = *AudioFormat::standard(16000, 1);
    auto converter = PcmConverter::make(format, *AudioFormat::standard(8000, 1));
    auto out = PcmBuffer::make(converter->outputFormat(), 64);
    auto r = converter->convert(*out, [](std::uint32_t, ConverterInputStatus& s) -> const PcmBuffer* {
        s = ConverterInputStatus::noDataNow;
        return nullptr;
    });
    EXPECT_EQ(r.status, ConverterOutputStatus::inputRanDry);
    auto wrongOut = PcmBuffer::make(*AudioFormat::standard(44100, 1), 4);
    EXPECT_EQ(converter->convert(*wrongOut, nullptr).status, ConverterOutputStatus::error);
    EXPECT_EQ(PcmConverter::make(AudioFormat{}, format), nullptr);
}

TEST(PcmConverterTests, OutputStopsAtCapacityAndTheSurplusOutlivesTheInputBuffer) {
    for (const double outputRate : {48000.0, 16000.0}) {
        auto converter = PcmConverter::make(*AudioFormat::standard(48000, 1), *AudioFormat::standard(outputRate, 1));
        converter->setPrimeMethod(ConverterPrimeMethod::none);
        auto out = PcmBuffer::make(converter->outputFormat(), 100);
        std::uint64_t total = 0;
        {
            // Longer than the converter's slices; gone once the first call returns.
            auto input = std::make_unique<PcmBuffer>(toneBuffer(converter->inputFormat(), 20000, 440));
            bool handed = false;
            auto r = converter->convert(*out, [&](std::uint32_t, ConverterInputStatus& s) -> const PcmBuffer* {
                if (handed) {
                    s = ConverterInputStatus::noDataNow;
                    return nullptr;
                }
                handed = true;
                s = ConverterInputStatus::haveData;
                return input.get();
            });
            EXPECT_EQ(r.status, ConverterOutputStatus::haveData);
            EXPECT_EQ(out->frameLength(), 100u);
            total += out->frameLength();
        }
        const auto dry = [](std::uint32_t, ConverterInputStatus& s) -> const PcmBuffer* {
            s = ConverterInputStatus::noDataNow;
            return nullptr;
        };
        for (int i = 0; i < 1000; ++i) {
            const auto r = converter->convert(*out, dry);
            EXPECT_LE(out->frameLength(), 100u);
            total += out->frameLength();
            if (r.status == ConverterOutputStatus::inputRanDry) break;
        }
        // Without priming, about the input's length came out, the surplus in
        // later calls (the resampler keeps at most a block of its own).
        EXPECT_NEAR(double(total), 20000.0 * outputRate / 48000.0, outputRate == 48000.0 ? 0.0 : 100.0);
    }
}
