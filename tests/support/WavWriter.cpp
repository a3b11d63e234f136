#include "tests/support/WavWriter.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <stdexcept>
#include <string>

namespace tolvane::testing {
namespace {

void putU16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void putU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFF));
}

void putTag(std::vector<std::uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

std::size_t frameCount(double seconds, int sampleRate) {
    if (seconds <= 0 || sampleRate <= 0) return 0;
    return static_cast<std::size_t>(std::llround(seconds * sampleRate));
}

}  // namespace

void writeWav(const std::filesystem::path& path, std::span<const float> samples, int sampleRate, int channels,
              WavSampleFormat format) {
    if (sampleRate <= 0 || channels <= 0 || samples.size() % static_cast<std::size_t>(channels) != 0) {
        throw std::runtime_error("writeWav: invalid sample rate, channel count or sample count");
    }
    const bool isFloat = format == WavSampleFormat::float32;
    const std::uint16_t bytesPerSample = isFloat ? 4 : 2;
    const auto dataSize = static_cast<std::uint32_t>(samples.size() * bytesPerSample);
    const auto frames = static_cast<std::uint32_t>(samples.size() / static_cast<std::size_t>(channels));
    const auto blockAlign = static_cast<std::uint16_t>(bytesPerSample * channels);

    std::vector<std::uint8_t> bytes;
    bytes.reserve(58 + dataSize);
    // Non-PCM formats carry an extension size in "fmt " and a "fact" chunk.
    const std::uint32_t fmtSize = isFloat ? 18 : 16;
    const std::uint32_t factSize = isFloat ? 12 : 0;
    putTag(bytes, "RIFF");
    putU32(bytes, 4 + (8 + fmtSize) + factSize + (8 + dataSize));
    putTag(bytes, "WAVE");
    putTag(bytes, "fmt ");
    putU32(bytes, fmtSize);
    putU16(bytes, isFloat ? 3 : 1);
    putU16(bytes, static_cast<std::uint16_t>(channels));
    putU32(bytes, static_cast<std::uint32_t>(sampleRate));
    putU32(bytes, static_cast<std::uint32_t>(sampleRate) * blockAlign);
    putU16(bytes, blockAlign);
    putU16(bytes, static_cast<std::uint16_t>(bytesPerSample * 8));
    if (isFloat) {
        putU16(bytes, 0);
        putTag(bytes, "fact");
        putU32(bytes, 4);
        putU32(bytes, frames);
    }
    putTag(bytes, "data");
    putU32(bytes, dataSize);
    for (const float sample : samples) {
        if (isFloat) {
            std::uint32_t raw = 0;
            std::memcpy(&raw, &sample, sizeof raw);
            putU32(bytes, raw);
        } else {
            const float clamped = std::isnan(sample) ? 0.0f : std::clamp(sample, -1.0f, 1.0f);
            const auto value = static_cast<std::int16_t>(std::lround(clamped * 32767.0f));
            putU16(bytes, static_cast<std::uint16_t>(value));
        }
    }

    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) throw std::runtime_error("writeWav: cannot write " + path.string());
}

std::vector<float> sineTone(double frequency, double seconds, int sampleRate, float amplitude, int channels) {
    const std::size_t frames = frameCount(seconds, sampleRate);
    std::vector<float> samples;
    samples.reserve(frames * static_cast<std::size_t>(std::max(channels, 0)));
    for (std::size_t i = 0; i < frames; ++i) {
        const double phase = 2.0 * std::numbers::pi * frequency * static_cast<double>(i) / sampleRate;
        const auto value = static_cast<float>(amplitude * std::sin(phase));
        for (int c = 0; c < channels; ++c) samples.push_back(value);
    }
    return samples;
}

std::vector<float> silence(double seconds, int sampleRate, int channels) {
    return std::vector<float>(frameCount(seconds, sampleRate) * static_cast<std::size_t>(std::max(channels, 0)), 0.0f);
}

}  // namespace tolvane::testing
