#pragma once
// The validation failures of importing a recording as a meeting.

#include "base/Error.hpp"

#include <string>

namespace tolvane {

class MeetingImportError final : public Error {
public:
    enum class Kind { invalidSource, unsupportedFormat, blankTitle, invalidAudio };

    explicit MeetingImportError(Kind kind) : kind_(kind) {}

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "MeetingImportError"; }
    [[nodiscard]] std::string caseName() const override;

private:
    Kind kind_;
};

}  // namespace tolvane
