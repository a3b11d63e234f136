#pragma once

#include "base/Error.hpp"

#include <string>

namespace tolvane {

// A stored or coded custom word or text snippet that cannot be read.
class VocabularyDecodingError final : public Error {
public:
    explicit VocabularyDecodingError(std::string detail) : detail_(std::move(detail)) {}
    [[nodiscard]] std::string description() const override {
        return "The vocabulary entry could not be read: " + detail_;
    }
    [[nodiscard]] std::string typeName() const override { return "DecodingError"; }
    [[nodiscard]] std::string caseName() const override { return "dataCorrupted"; }
    [[nodiscard]] const std::string& detail() const { return detail_; }

private:
    std::string detail_;
};

}  // namespace tolvane
