// libFuzzer entry point over a whole load and one prediction: the input up to
// its first NUL byte is model.mil, the rest is weights/weight.bin. Both are
// written into a bundle folder on disk, loaded as a model would be, and run
// once with every input filled with ones in its default shape (stateful
// models with fresh state). Any MLModelError is an accepted outcome; a crash,
// a sanitizer report or another exception is a finding.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLFeatureValue.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelError.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/MLState.hpp"

namespace {

// One bundle folder per fuzzing process, rewritten for every input.
const std::filesystem::path& bundleFolder() {
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "tolvane-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        const auto bundle = std::filesystem::path(pattern) / "Fuzz.mlmodelc";
        std::filesystem::create_directories(bundle / "weights");
        return bundle;
    }();
    return folder;
}

void writeBytes(const std::filesystem::path& file, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Inputs larger than this are not made: the fuzzer looks for faults, not for
// the memory limit.
constexpr std::int64_t kMaximumInputElements = std::int64_t{1} << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::size_t split = 0;
    while (split < size && data[split] != 0) ++split;
    const auto& bundle = bundleFolder();
    writeBytes(bundle / "model.mil", data, split);
    const std::size_t weightStart = split < size ? split + 1 : size;
    writeBytes(bundle / "weights" / "weight.bin", data + weightStart, size - weightStart);

    try {
        const auto model = platform::MLModel::load(bundle);
        std::map<std::string, platform::MLFeatureValue> inputs;
        for (const auto& [name, description] : model->modelDescription().inputDescriptionsByName) {
            if (!description.multiArrayConstraint) continue;
            const auto& constraint = *description.multiArrayConstraint;
            std::int64_t count = 1;
            for (auto d : constraint.shape) {
                if (d < 0 || __builtin_mul_overflow(count, d, &count) || count > kMaximumInputElements) return 0;
            }
            auto array = std::make_shared<platform::MLMultiArray>(constraint.shape, constraint.dataType);
            for (std::int64_t k = 0; k < count; ++k) array->setValueAtOffset(array->offsetOfLinearIndex(k), 1.0);
            inputs.emplace(name, platform::MLFeatureValue::fromMultiArray(std::move(array)));
        }
        const platform::MLDictionaryFeatureProvider provider(std::move(inputs));
        if (model->modelDescription().stateDescriptionsByName.empty()) {
            (void)model->prediction(provider);
        } else {
            const auto state = model->makeState();
            (void)model->prediction(provider, *state);
        }
    } catch (const platform::MLModelError&) {
    }
    return 0;
}
