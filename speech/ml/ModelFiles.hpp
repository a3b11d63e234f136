#pragma once
// Small shared steps of the engines that run a pair of models on a waveform:
// loading a model by name from its folder, the 16-bit-scale waveform input
// and reading a multi-array output as floats.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ml/MLModelConfiguration.hpp"

namespace platform {
class MLFeatureProvider;
class MLModel;
class MLMultiArray;
}  // namespace platform

namespace sonarith {

// Compiles a model package (X.mlpackage) into a compiled bundle and returns
// where the bundle was written.
using ModelPackageCompiler = std::function<std::filesystem::path(const std::filesystem::path& package)>;

// Every package the speech package compiles goes through here: the installed
// compiler, by default `platform::MLModel::compileModel` (which cannot
// compile on this platform and throws MLModelError compilationUnavailable
// naming the package). Its errors pass unchanged.
[[nodiscard]] std::filesystem::path compileModelPackage(const std::filesystem::path& package);

// Installs the compiler `compileModelPackage` calls (an empty function
// restores the default) and returns the one it replaces. For tests, which
// use the guard below; process-wide, so install it before any loading runs.
ModelPackageCompiler setModelPackageCompiler(ModelPackageCompiler compiler);

// Installs a compiler for its lifetime and puts the previous one back.
class ScopedModelPackageCompiler {
public:
    explicit ScopedModelPackageCompiler(ModelPackageCompiler compiler)
        : previous_(setModelPackageCompiler(std::move(compiler))) {}
    ~ScopedModelPackageCompiler() { setModelPackageCompiler(std::move(previous_)); }
    ScopedModelPackageCompiler(const ScopedModelPackageCompiler&) = delete;
    ScopedModelPackageCompiler& operator=(const ScopedModelPackageCompiler&) = delete;

private:
    ModelPackageCompiler previous_;
};

// The model `name` of `folder`: "<name>.mlmodelc" when it exists, else
// "<name>.mlpackage" compiled by `compileModelPackage` and loaded from the
// result. Null when neither exists; compile and load errors pass unchanged.
[[nodiscard]] std::shared_ptr<platform::MLModel> loadModelByName(const std::filesystem::path& folder,
                                                                 std::string_view name,
                                                                 platform::MLComputeUnits computeUnits);

// A [1, n] 32-bit float array of the samples × 32768 (16-bit integer scale).
[[nodiscard]] std::shared_ptr<platform::MLMultiArray> int16ScaledWaveform(std::span<const float> samples);

// The multi-array output `name`, or null when there is none.
[[nodiscard]] std::shared_ptr<platform::MLMultiArray> multiArrayOutput(const platform::MLFeatureProvider& output,
                                                                       const std::string& name);

// The first `count` values in index order (at most the array's count), read
// through the strides; one memory copy for contiguous 32-bit floats.
[[nodiscard]] std::vector<float> leadingFloats(const platform::MLMultiArray& array, std::int64_t count);

}  // namespace sonarith
