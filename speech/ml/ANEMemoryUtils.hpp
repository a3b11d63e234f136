#pragma once
// Arrays laid out for the Neural Engine: memory starting on a 64-byte
// boundary and rows padded to whole tiles of 16 elements; stride-aware
// copies, zero-copy views and conversion to 16-bit floats.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/EnumTable.hpp"
#include "base/Error.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace sonarith {

struct ANEMemoryUtils {
    static constexpr std::size_t aneAlignment = 64;
    static constexpr std::int64_t aneTileSize = 16;

    class ANEMemoryError final : public tolvane::Error {
    public:
        enum class Case { allocationFailed, invalidShape, unsupportedDataType };
        friend constexpr auto enumTable(Case) {
            using enum Case;
            return tolvane::enumCaseNames<Case>({
                {allocationFailed, "allocationFailed"},
                {invalidShape, "invalidShape"},
                {unsupportedDataType, "unsupportedDataType"},
            });
        }
        explicit ANEMemoryError(Case errorCase) : case_(errorCase) {}
        [[nodiscard]] Case errorCase() const noexcept { return case_; }
        [[nodiscard]] std::string description() const override;
        [[nodiscard]] std::string typeName() const override { return "ANEMemoryUtils.ANEMemoryError"; }
        [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(case_)); }

    private:
        Case case_;
    };

    // Innermost stride 1, rows padded to a multiple of 16, outer strides multiplied out.
    [[nodiscard]] static std::vector<std::int64_t> calculateOptimalStrides(const std::vector<std::int64_t>& shape);
    // 2 for 16-bit float, 8 for 64-bit float, 4 for every other type.
    [[nodiscard]] static std::size_t getElementSize(platform::MLMultiArrayDataType dataType) noexcept;
    // A new array owning 64-byte aligned memory with the optimal strides.
    // Throws ANEMemoryError (allocationFailed) or the platform's MLModelError.
    [[nodiscard]] static std::shared_ptr<platform::MLMultiArray> createAlignedArray(const std::vector<std::int64_t>& shape,
                                                                                    platform::MLMultiArrayDataType dataType,
                                                                                    bool zeroClear);
    // Copies every element between arrays of equal shape and type (the
    // strides may differ; the innermost stride is 1 on both sides).
    static void strideAwareCopy(const platform::MLMultiArray& from, platform::MLMultiArray& to);
    // A view over the source's memory from `offset` elements on. The view keeps
    // the source alive. Throws ANEMemoryError (invalidShape).
    [[nodiscard]] static std::shared_ptr<platform::MLMultiArray> createZeroCopyView(
        const std::shared_ptr<platform::MLMultiArray>& from, std::int64_t offset, const std::vector<std::int64_t>& shape,
        std::optional<std::vector<std::int64_t>> strides = std::nullopt);
    // A new aligned 16-bit float array with the values of a 32-bit float array.
    // Throws ANEMemoryError (unsupportedDataType, allocationFailed).
    [[nodiscard]] static std::shared_ptr<platform::MLMultiArray> convertToFloat16(const platform::MLMultiArray& source);
};

}  // namespace sonarith
