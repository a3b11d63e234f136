#include "speech/ml/ModelFiles.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace sonarith {

namespace fs = std::filesystem;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

std::mutex& modelPackageCompilerMutex() {
    static std::mutex mutex;
    return mutex;
}

ModelPackageCompiler& installedModelPackageCompiler() {
    static ModelPackageCompiler compiler;
    return compiler;
}

}  // namespace

fs::path compileModelPackage(const fs::path& package) {
    ModelPackageCompiler compiler;
    {
        const std::lock_guard lock(modelPackageCompilerMutex());
        compiler = installedModelPackageCompiler();
    }
    // The compiler runs without the lock: compiling may take long.
    if (!compiler) return platform::MLModel::compileModel(package);
    return compiler(package);
}

ModelPackageCompiler setModelPackageCompiler(ModelPackageCompiler compiler) {
    const std::lock_guard lock(modelPackageCompilerMutex());
    return std::exchange(installedModelPackageCompiler(), std::move(compiler));
}

std::shared_ptr<platform::MLModel> loadModelByName(const fs::path& folder, std::string_view name,
                                                   platform::MLComputeUnits computeUnits) {
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    const fs::path compiled = folder / (std::string(name) + ".mlmodelc");
    if (fs::exists(compiled)) return platform::MLModel::load(compiled, configuration);
    const fs::path package = folder / (std::string(name) + ".mlpackage");
    if (fs::exists(package)) return platform::MLModel::load(compileModelPackage(package), configuration);
    return nullptr;
}

std::shared_ptr<MLMultiArray> int16ScaledWaveform(std::span<const float> samples) {
    auto waveform = std::make_shared<MLMultiArray>(
        std::vector<std::int64_t>{1, static_cast<std::int64_t>(samples.size())}, MLMultiArrayDataType::float32);
    auto* data = static_cast<float*>(waveform->dataPointer());
    std::transform(samples.begin(), samples.end(), data, [](float sample) { return sample * 32768.0F; });
    return waveform;
}

std::shared_ptr<MLMultiArray> multiArrayOutput(const platform::MLFeatureProvider& output, const std::string& name) {
    const auto value = output.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

std::vector<float> leadingFloats(const MLMultiArray& array, std::int64_t count) {
    const std::int64_t taken = std::clamp<std::int64_t>(count, 0, array.count());
    std::vector<float> values(static_cast<std::size_t>(taken));
    if (array.dataType() == MLMultiArrayDataType::float32 && array.isContiguous()) {
        if (taken > 0) std::memcpy(values.data(), array.dataPointer(), values.size() * sizeof(float));
        return values;
    }
    for (std::int64_t i = 0; i < taken; ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
    return values;
}

}  // namespace sonarith
