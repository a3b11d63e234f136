#pragma once
// The input errors of the transcribe command.

#include "base/EnumTable.hpp"
#include "base/Error.hpp"

#include <string>
#include <string_view>

namespace tolvane {

// The media extensions the converter accepts, sorted and joined as the
// unsupported-format message lists them.
inline constexpr std::string_view supportedMediaExtensionsText =
    "avi, flac, m4a, mkv, mov, mp3, mp4, ogg, opus, wav, webm";

class CLIError final : public Error {
public:
    enum class Kind { fileNotFound, unsupportedFormat, pathTooLong };
    friend constexpr auto enumTable(Kind) {
        using enum Kind;
        return enumCaseNames<Kind>(
            {{fileNotFound, "fileNotFound"}, {unsupportedFormat, "unsupportedFormat"}, {pathTooLong, "pathTooLong"}});
    }

    static CLIError fileNotFound(std::string path) { return {Kind::fileNotFound, std::move(path)}; }
    // A path longer than the system lets a program open (PATH_MAX bytes with
    // its terminating NUL); the file may well exist.
    static CLIError pathTooLong(std::string path) { return {Kind::pathTooLong, std::move(path)}; }
    // `extension`: lower-case, without the dot.
    static CLIError unsupportedFormat(std::string extension) { return {Kind::unsupportedFormat, std::move(extension)}; }

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] const std::string& value() const { return value_; }

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "CLIError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(kind_)); }

private:
    CLIError(Kind kind, std::string value) : kind_(kind), value_(std::move(value)) {}

    Kind kind_;
    std::string value_;
};

}  // namespace tolvane
