#pragma once
// The real voice-activity network for the model runtime's checks: the Silero
// network's ONNX file and ONNX Runtime, fetched by scripts/fetch-silero-vad
// into the build tree, the converter that turns the file into a bundle, the
// Node.js script that runs it with ONNX Runtime, and speech from espeak-ng.
//
// The fetched files may be absent (no registry): a test asks
// `sileroUnavailableReason()` first and skips with that reason.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::testing {

struct SileroFiles {
    std::filesystem::path onnxModel;   // silero_vad_op18_ifless.onnx
    std::filesystem::path runtimeDir;  // holds node_modules/onnxruntime-node
};

// The fetched files, or nothing.
[[nodiscard]] std::optional<SileroFiles> sileroFiles();
// Why the fetched files are missing (for GTEST_SKIP); empty when they are there.
[[nodiscard]] std::string sileroUnavailableReason();

struct ToolRun {
    bool succeeded = false;
    std::string standardOutput;
    std::string standardError;
};

// Runs the converter (tools/onnx-to-mlprogram) with the system interpreter.
ToolRun convertOnnx(const std::filesystem::path& model, const std::filesystem::path& bundle,
                    const std::vector<std::string>& options);
// The plain conversion of the network: inputs "input" [1, 576] and "state"
// [2, 1, 128], "sr" bound to 16000; outputs "output" [1, 1] and "stateN".
ToolRun convertSileroWindow(const SileroFiles& files, const std::filesystem::path& bundle);
// The conversion in the detector's chunk interface.
ToolRun convertSileroChunk(const SileroFiles& files, const std::filesystem::path& bundle);

// What ONNX Runtime gives for a signal scored in windows of 512 samples (see
// tools/onnx-to-mlprogram/onnxruntime_reference.js): per window the
// probability and the 256 state values, and the seconds the scoring took.
struct ReferenceRun {
    std::vector<float> probabilities;
    std::vector<std::vector<float>> states;
    double seconds = 0;
};
// Throws std::runtime_error with the script's message when it fails.
[[nodiscard]] ReferenceRun runOnnxRuntime(const SileroFiles& files, const std::vector<float>& samples,
                                          const std::filesystem::path& scratch, int repeat = 1);

// `text` spoken by espeak-ng, as 16 kHz mono samples (resampled by sox).
// Throws std::runtime_error when a tool fails.
[[nodiscard]] std::vector<float> spokenSamples(const std::string& text, const std::filesystem::path& scratch);

}  // namespace tolvane::testing
