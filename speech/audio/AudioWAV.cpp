#include "speech/audio/AudioWAV.hpp"

#include <algorithm>
#include <cmath>

#include "base/Error.hpp"
#include "platform/dsp/Vector.hpp"

namespace sonarith {
namespace {

constexpr float wavTwoPi = 6.2831855f;

void putU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}
void putU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}
void putText(std::vector<std::uint8_t>& out, const char* text) {
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(text[i]));
}

std::int16_t pcm16(float s) {
    if (std::isnan(s)) return 0;
    if (s >= 1.0f) return 32767;
    return std::int16_t(std::max(s, -1.0f) * 32767.0f);
}

}  // namespace

std::vector<std::uint8_t> AudioWAV::data(std::span<const float> samples, double sampleRate, bool normalize) {
    const double maxU32 = 4294967295.0;
    if (!(sampleRate >= 0 && sampleRate + sampleRate <= maxU32)) {
        throw tolvane::GenericError("AudioWAVError", "invalidSampleRate",
                                    "The sample rate cannot be written in a WAV header.");
    }
    if (samples.size() > std::size_t(2147483629)) {
        throw tolvane::GenericError("AudioWAVError", "dataTooLarge", "The audio is too long for a WAV file.");
    }
    float peak = 0.0f;
    for (float s : samples) peak = std::max(peak, std::fabs(s));
    const bool scale = normalize && peak > 0.0f;

    const auto dataSize = std::uint32_t(samples.size() * 2);
    std::vector<std::uint8_t> out;
    out.reserve(44 + std::size_t(dataSize));
    putText(out, "RIFF");
    putU32(out, 36 + dataSize);
    putText(out, "WAVE");
    putText(out, "fmt ");
    putU32(out, 16);
    putU16(out, 1);
    putU16(out, 1);
    putU32(out, std::uint32_t(sampleRate));
    putU32(out, std::uint32_t(sampleRate + sampleRate));
    putU16(out, 2);
    putU16(out, 16);
    putText(out, "data");
    putU32(out, dataSize);
    for (float s : samples) putU16(out, std::uint16_t(pcm16(scale ? s / peak : s)));
    return out;
}

AudioValidationResult AudioValidation::validateAudio(std::span<const float> samples) const {
    AudioValidationResult result;
    result.durationSeconds = float(samples.size()) / 16000.0f;
    if (result.durationSeconds < 1.0f) result.issues.emplace_back("Audio too short (minimum 1 second)");
    if (samples.empty()) result.issues.emplace_back("No audio data");
    const float energy = platform::dsp::rms(samples.data(), samples.size());
    if (energy < 0.01f) result.issues.emplace_back("Audio too quiet or silent");
    result.isValid = result.issues.empty();
    return result;
}

bool AudioValidation::validateEmbedding(std::span<const float> embedding) const {
    if (embedding.empty()) return false;
    float sumOfSquares = 0.0f;
    for (float v : embedding) {
        if (!std::isfinite(v)) return false;
        sumOfSquares += v * v;
    }
    return std::sqrt(sumOfSquares) > 0.1f;
}

void AudioPostProcessor::applyTtsPostProcessing(std::span<float> samples, float sampleRate, float deEssAmount,
                                                bool smoothing) {
    removeRumble(samples, sampleRate, 80.0f);
    if (deEssAmount < 0.0f) deEss(samples, sampleRate, 6000.0f, deEssAmount);
    if (smoothing) smoothHighFrequencies(samples, sampleRate, 10000.0f);
}

void AudioPostProcessor::deEss(std::span<float> samples, float sampleRate, float cutoffHz, float reductionDb) {
    if (samples.size() < 3) return;
    const float a = std::pow(10.0f, reductionDb / 40.0f);
    const float omega = cutoffHz * wavTwoPi / sampleRate;
    const float c = std::cos(omega);
    const float q = (std::sin(omega) / 1.414f) * (2.0f * std::sqrt(a));
    const float b0 = a * ((a + 1) + (a - 1) * c + q);
    const float b1 = -2 * a * ((a - 1) + (a + 1) * c);
    const float b2 = a * ((a + 1) + (a - 1) * c - q);
    const float a0 = (a + 1) - (a - 1) * c + q;
    const float a1 = 2 * ((a - 1) - (a + 1) * c);
    const float a2 = (a + 1) - (a - 1) * c - q;
    const float nb0 = b0 / a0, nb1 = b1 / a0, nb2 = b2 / a0, na1 = a1 / a0, na2 = a2 / a0;
    float z1 = 0.0f, z2 = 0.0f;
    for (float& x : samples) {
        const float in = x;
        const float y = nb0 * in + z1;
        z1 = z2 + (nb1 * in - na1 * y);
        z2 = nb2 * in - na2 * y;
        x = y;
    }
}

void AudioPostProcessor::smoothHighFrequencies(std::span<float> samples, float sampleRate, float cutoffHz) {
    if (samples.size() < 2) return;
    const float rc = 1.0f / (cutoffHz * wavTwoPi);
    const float dt = 1.0f / sampleRate;
    const float alpha = dt / (dt + rc);
    float previous = samples[0];
    for (std::size_t i = 1; i < samples.size(); ++i) {
        previous = (1.0f - alpha) * previous + alpha * samples[i];
        samples[i] = previous;
    }
}

void AudioPostProcessor::removeRumble(std::span<float> samples, float sampleRate, float cutoffHz) {
    if (samples.size() < 2) return;
    const float rc = 1.0f / (cutoffHz * wavTwoPi);
    const float dt = 1.0f / sampleRate;
    const float alpha = rc / (dt + rc);
    float previousInput = samples[0];
    float previousOutput = 0.0f;  // the first output counts as 0 in the recursion
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const float input = samples[i];
        const float output = alpha * ((previousOutput + input) - previousInput);
        previousInput = input;
        previousOutput = output;
        samples[i] = output;
    }
}

}  // namespace sonarith
