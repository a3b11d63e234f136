#include "tests/support/silero/SileroNetwork.hpp"

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/process/ChildProcess.hpp"
#include "tests/support/silero/SileroPaths.hpp"

namespace tolvane::testing {

namespace fs = std::filesystem;

namespace {

constexpr int kStateValues = 256;
constexpr auto kToolTimeLimit = std::chrono::minutes(5);

fs::path toolsDir() { return sileroSourceDir() / "tools" / "onnx-to-mlprogram"; }

ToolRun run(const fs::path& executable, std::vector<std::string> arguments) {
    platform::ProcessConfiguration configuration;
    configuration.executable = executable;
    configuration.arguments = std::move(arguments);
    configuration.standardInput = platform::ProcessInput::null();
    configuration.standardOutput = platform::ProcessOutput::capture();
    configuration.standardError = platform::ProcessOutput::capture();
    platform::RunOptions options;
    options.timeLimit = kToolTimeLimit;
    const auto result = platform::runProcess(configuration, options);
    return {result.succeeded(), result.standardOutput, result.standardError};
}

fs::path onPath(const std::string& name) {
    auto found = platform::findExecutable(name, platform::currentSearchPath());
    if (!found) throw std::runtime_error(name + " is not installed");
    return *found;
}

std::vector<float> readFloats(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> values(bytes.size() / sizeof(float));
    if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

void writeFloats(const fs::path& path, const std::vector<float>& values) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

std::optional<SileroFiles> sileroFiles() {
    SileroFiles files{sileroVadCacheDir() / "silero_vad_op18_ifless.onnx", sileroVadCacheDir() / "runtime"};
    std::error_code ec;
    if (!fs::is_regular_file(files.onnxModel, ec) ||
        !fs::is_directory(files.runtimeDir / "node_modules" / "onnxruntime-node", ec)) {
        return std::nullopt;
    }
    return files;
}

std::string sileroUnavailableReason() {
    if (sileroFiles()) return {};
    std::string reason = "the Silero network and ONNX Runtime are not in " + sileroVadCacheDir().string() +
                         " (scripts/fetch-silero-vad fetches them)";
    std::ifstream why(sileroVadCacheDir() / "unavailable.txt");
    std::string line;
    if (std::getline(why, line) && !line.empty()) reason += ": " + line;
    return reason;
}

ToolRun convertOnnx(const fs::path& model, const fs::path& bundle, const std::vector<std::string>& options) {
    std::vector<std::string> arguments{(toolsDir() / "onnx_to_mlprogram.py").string(), model.string(), bundle.string()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return run("/usr/bin/python3", std::move(arguments));
}

ToolRun convertSileroWindow(const SileroFiles& files, const fs::path& bundle) {
    return convertOnnx(files.onnxModel, bundle, {"--input", "input=1,576", "--input", "state=2,1,128", "--bind", "sr=16000"});
}

ToolRun convertSileroChunk(const SileroFiles& files, const fs::path& bundle) {
    return convertOnnx(files.onnxModel, bundle, {"--bind", "sr=16000", "--vad-chunk"});
}

ReferenceRun runOnnxRuntime(const SileroFiles& files, const std::vector<float>& samples, const fs::path& scratch, int repeat) {
    fs::create_directories(scratch);
    const fs::path input = scratch / "reference-input.f32";
    const fs::path output = scratch / "reference-output.f32";
    writeFloats(input, samples);
    const auto result = run(onPath("node"), {(toolsDir() / "onnxruntime_reference.js").string(), files.runtimeDir.string(),
                                             files.onnxModel.string(), input.string(), output.string(), std::to_string(repeat)});
    if (!result.succeeded) throw std::runtime_error("ONNX Runtime failed: " + result.standardError);
    const auto values = readFloats(output);
    ReferenceRun reference;
    for (std::size_t offset = 0; offset + 1 + kStateValues <= values.size(); offset += 1 + kStateValues) {
        reference.probabilities.push_back(values[offset]);
        reference.states.emplace_back(values.begin() + static_cast<std::ptrdiff_t>(offset + 1),
                                      values.begin() + static_cast<std::ptrdiff_t>(offset + 1 + kStateValues));
    }
    const auto at = result.standardOutput.find("\"seconds\":");
    if (at != std::string::npos) reference.seconds = std::strtod(result.standardOutput.c_str() + at + 10, nullptr);
    return reference;
}

std::vector<float> spokenSamples(const std::string& text, const fs::path& scratch) {
    fs::create_directories(scratch);
    const fs::path spoken = scratch / "spoken.wav";
    const fs::path raw = scratch / "spoken-16k.f32";
    if (!run(onPath("espeak-ng"), {"-w", spoken.string(), text}).succeeded) throw std::runtime_error("espeak-ng failed");
    const auto converted = run(onPath("sox"), {spoken.string(), "-t", "raw", "-e", "floating-point", "-b", "32", "-r", "16000",
                                               "-c", "1", raw.string()});
    if (!converted.succeeded) throw std::runtime_error("sox failed: " + converted.standardError);
    return readFloats(raw);
}

}  // namespace tolvane::testing
