#pragma once
// One named input or output value of a model.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "platform/ml/MLMultiArray.hpp"

namespace platform {

enum class MLFeatureType : std::int32_t {
    invalid = 0,
    int64 = 1,
    double_ = 2,
    string = 3,
    image = 4,
    multiArray = 5,
    dictionary = 6,
    sequence = 7,
    state = 8,
};

constexpr auto enumTable(MLFeatureType) {
    using enum MLFeatureType;
    return tolvane::enumCaseNames<MLFeatureType>({
        {invalid, "invalid"},
        {int64, "int64"},
        {double_, "double"},
        {string, "string"},
        {image, "image"},
        {multiArray, "multiArray"},
        {dictionary, "dictionary"},
        {sequence, "sequence"},
        {state, "state"},
    });
}

class MLFeatureValue {
public:
    MLFeatureValue() = default;  // an undefined value (type invalid)

    [[nodiscard]] static MLFeatureValue fromInt64(std::int64_t value);
    [[nodiscard]] static MLFeatureValue fromDouble(double value);
    [[nodiscard]] static MLFeatureValue fromString(std::string value);
    // The array is shared, not copied.
    [[nodiscard]] static MLFeatureValue fromMultiArray(std::shared_ptr<MLMultiArray> array);

    [[nodiscard]] MLFeatureType type() const noexcept;
    [[nodiscard]] bool isUndefined() const noexcept { return type() == MLFeatureType::invalid; }
    // Each returns the value of its kind, or 0 / empty / null for another kind.
    [[nodiscard]] std::int64_t int64Value() const noexcept;
    [[nodiscard]] double doubleValue() const noexcept;
    [[nodiscard]] std::string stringValue() const;
    [[nodiscard]] std::shared_ptr<MLMultiArray> multiArrayValue() const noexcept;

private:
    std::variant<std::monostate, std::int64_t, double, std::string, std::shared_ptr<MLMultiArray>> value_;
};

}  // namespace platform
