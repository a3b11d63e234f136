#include "platform/ml/MLFeatureValue.hpp"

namespace platform {

MLFeatureValue MLFeatureValue::fromInt64(std::int64_t value) {
    MLFeatureValue v;
    v.value_ = value;
    return v;
}
MLFeatureValue MLFeatureValue::fromDouble(double value) {
    MLFeatureValue v;
    v.value_ = value;
    return v;
}
MLFeatureValue MLFeatureValue::fromString(std::string value) {
    MLFeatureValue v;
    v.value_ = std::move(value);
    return v;
}
MLFeatureValue MLFeatureValue::fromMultiArray(std::shared_ptr<MLMultiArray> array) {
    MLFeatureValue v;
    if (array) v.value_ = std::move(array);
    return v;
}

MLFeatureType MLFeatureValue::type() const noexcept {
    switch (value_.index()) {
        case 1: return MLFeatureType::int64;
        case 2: return MLFeatureType::double_;
        case 3: return MLFeatureType::string;
        case 4: return MLFeatureType::multiArray;
        default: return MLFeatureType::invalid;
    }
}

std::int64_t MLFeatureValue::int64Value() const noexcept {
    if (const auto* v = std::get_if<std::int64_t>(&value_)) return *v;
    return 0;
}
double MLFeatureValue::doubleValue() const noexcept {
    if (const auto* v = std::get_if<double>(&value_)) return *v;
    return 0;
}
std::string MLFeatureValue::stringValue() const {
    if (const auto* v = std::get_if<std::string>(&value_)) return *v;
    return {};
}
std::shared_ptr<MLMultiArray> MLFeatureValue::multiArrayValue() const noexcept {
    if (const auto* v = std::get_if<std::shared_ptr<MLMultiArray>>(&value_)) return *v;
    return nullptr;
}

}  // namespace platform
