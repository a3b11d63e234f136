#pragma once
// Failures of reading, writing and converting audio files.

#include <string>

#include "base/EnumTable.hpp"
#include "base/Error.hpp"

namespace platform {

class AudioFileError final : public tolvane::Error {
public:
    enum class Kind { openFailed, readFailed, writeFailed, unsupportedFormat, invalidArgument };
    friend constexpr auto enumTable(Kind) {
        using enum Kind;
        return tolvane::enumCaseNames<Kind>({
            {openFailed, "openFailed"},
            {readFailed, "readFailed"},
            {writeFailed, "writeFailed"},
            {unsupportedFormat, "unsupportedFormat"},
            {invalidArgument, "invalidArgument"},
        });
    }

    AudioFileError(Kind kind, std::string path, std::string detail)
        : kind_(kind), path_(std::move(path)), detail_(std::move(detail)) {}

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] const std::string& detail() const { return detail_; }

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "AudioFileError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(kind_)); }

private:
    Kind kind_;
    std::string path_;
    std::string detail_;
};

}  // namespace platform
