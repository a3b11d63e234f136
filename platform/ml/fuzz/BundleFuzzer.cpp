// libFuzzer entry point over the bundle parsers: the input up to its first
// NUL byte is model.mil text, the rest is weights/weight.bin.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ml/MLModelError.hpp"
#include "platform/ml/MilInterpreter.hpp"
#include "platform/ml/MilProgram.hpp"
#include "platform/ml/MilWeights.hpp"

namespace {

class MemoryWeights final : public platform::mil::WeightResolver {
public:
    explicit MemoryWeights(std::vector<std::uint8_t> bytes) : WeightResolver({}), bytes_(std::move(bytes)) {}
    std::shared_ptr<platform::mil::WeightFile> resolve(const std::string&) override {
        return platform::mil::WeightFile::fromBytes(bytes_);
    }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::size_t split = 0;
    while (split < size && data[split] != 0) ++split;
    const std::string text(reinterpret_cast<const char*>(data), split);
    std::vector<std::uint8_t> weights;
    if (split < size) weights.assign(data + split + 1, data + size);
    else weights.assign(64, 0);
    try {
        auto file = platform::mil::WeightFile::fromBytes(weights);
        for (auto type : {platform::mil::DType::fp32, platform::mil::DType::fp16, platform::mil::DType::uint4}) {
            try {
                (void)file->readTensor(64, type, {4});
            } catch (const platform::MLModelError&) {
            }
        }
    } catch (const platform::MLModelError&) {
    }
    try {
        const auto program = platform::mil::parseProgram(text);
        MemoryWeights resolver(weights);
        platform::mil::checkFunction(program, program.functions.front().name, resolver);
    } catch (const platform::MLModelError&) {
    }
    return 0;
}
