#pragma once
// Test audio: WAV files written from float samples, and simple generators.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace tolvane::testing {

enum class WavSampleFormat {
    pcm16,    // 16-bit signed integer PCM; samples are clamped to [-1, 1]
    float32,  // 32-bit IEEE float
};

// Writes interleaved `samples` (frames × channels) as a WAV file. Throws
// std::runtime_error when the file cannot be written or the sample count is
// not a whole number of frames.
void writeWav(const std::filesystem::path& path, std::span<const float> samples, int sampleRate, int channels = 1,
              WavSampleFormat format = WavSampleFormat::pcm16);

// A sine tone, the same in every channel, interleaved.
std::vector<float> sineTone(double frequency, double seconds, int sampleRate, float amplitude = 0.5f,
                            int channels = 1);

// Zero samples for `seconds`, interleaved.
std::vector<float> silence(double seconds, int sampleRate, int channels = 1);

}  // namespace tolvane::testing
