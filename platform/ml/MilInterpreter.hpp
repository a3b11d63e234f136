#pragma once
// Loads a compiled ML-program bundle (model.mil, weights/, metadata.json) into
// an execution plan and runs it on the CPU.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MilProgram.hpp"

namespace platform::mil {

class WeightFile;

// Resolves BLOBFILE paths ("@model_path/…") to weight files inside the bundle.
class WeightResolver {
public:
    explicit WeightResolver(std::filesystem::path bundle) : bundle_(std::move(bundle)) {}
    virtual ~WeightResolver() = default;
    [[nodiscard]] virtual std::shared_ptr<WeightFile> resolve(const std::string& blobPath);

private:
    std::filesystem::path bundle_;
    std::map<std::string, std::shared_ptr<WeightFile>> open_;
};

// The operation-set number of "ios15" … "ios18"; throws MLModelError (unsupportedVersion).
[[nodiscard]] int opsetVersion(const std::string& opset);

// Checks a function and builds its plan, then drops it: the entry point of
// the mutated-input run. Throws MLModelError.
void checkFunction(const Program& program, const std::string& functionName, WeightResolver& weights);

// The description a function's signature gives.
[[nodiscard]] MLModelDescription describeFunction(const Program& program, const Function& function);

// Loads a bundle folder. Throws MLModelError.
[[nodiscard]] std::shared_ptr<MLModel> loadProgramBundle(const std::filesystem::path& bundle,
                                                         const MLModelConfiguration& configuration);

}  // namespace platform::mil
