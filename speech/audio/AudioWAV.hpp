#pragma once
// Small stateless audio utilities of the speech package: 16-bit PCM mono WAV
// encoding in memory, checks that a recording or a speaker embedding is
// usable, and clean-up filters for synthesized speech.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace sonarith {

struct AudioWAV {
    // A complete WAV file (44-byte header, then signed 16-bit samples).
    // With `normalize` the loudest sample becomes +-1 first. Samples >= 1
    // become 32767, others max(s, -1) x 32767 truncated toward zero; a NaN
    // sample is written as silence. Throws `tolvane::GenericError` when the
    // rate or the data size cannot be expressed in the header.
    [[nodiscard]] static std::vector<std::uint8_t> data(std::span<const float> samples, double sampleRate,
                                                        bool normalize);
};

struct AudioValidationResult {
    bool isValid = false;
    float durationSeconds = 0;
    std::vector<std::string> issues;  // in the order found
    bool operator==(const AudioValidationResult&) const = default;
};

struct AudioValidation {
    // Samples at 16 kHz: at least one second, not empty, RMS of at least 0.01.
    [[nodiscard]] AudioValidationResult validateAudio(std::span<const float> samples) const;
    // Non-empty, all finite and a Euclidean norm above 0.1.
    [[nodiscard]] bool validateEmbedding(std::span<const float> embedding) const;
};

struct AudioPostProcessor {
    // Rumble removal at 80 Hz; de-essing at 6 kHz by `deEssAmount` dB when it
    // is negative; high-frequency smoothing at 10 kHz when `smoothing` is set.
    static void applyTtsPostProcessing(std::span<float> samples, float sampleRate, float deEssAmount, bool smoothing);
    // High-shelf biquad above `cutoffHz` by `reductionDb` (negative cuts).
    static void deEss(std::span<float> samples, float sampleRate, float cutoffHz, float reductionDb);
    // One-pole low-pass filter.
    static void smoothHighFrequencies(std::span<float> samples, float sampleRate, float cutoffHz);
    // One-pole high-pass filter.
    static void removeRumble(std::span<float> samples, float sampleRate, float cutoffHz);
};

}  // namespace sonarith
