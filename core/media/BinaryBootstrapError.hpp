#pragma once
// The failures of the outside-tool layer: locating FFmpeg and provisioning
// the downloader tool.

#include "base/EnumTable.hpp"
#include "base/Error.hpp"

#include <string>

namespace tolvane {

class BinaryBootstrapError final : public Error {
public:
    enum class Kind {
        downloadFailed,
        checksumUnavailable,
        checksumMismatch,
        installFailed,
        updateTimedOut,
        bundledFFmpegMissing,
    };
    friend constexpr auto enumTable(Kind) {
        using enum Kind;
        return enumCaseNames<Kind>({
            {downloadFailed, "downloadFailed"},
            {checksumUnavailable, "checksumUnavailable"},
            {checksumMismatch, "checksumMismatch"},
            {installFailed, "installFailed"},
            {updateTimedOut, "updateTimedOut"},
            {bundledFFmpegMissing, "bundledFFmpegMissing"},
        });
    }

    static BinaryBootstrapError downloadFailed(std::string detail) { return {Kind::downloadFailed, std::move(detail)}; }
    static BinaryBootstrapError checksumUnavailable(std::string detail) {
        return {Kind::checksumUnavailable, std::move(detail)};
    }
    static BinaryBootstrapError checksumMismatch(std::string detail) {
        return {Kind::checksumMismatch, std::move(detail)};
    }
    static BinaryBootstrapError installFailed(std::string detail) { return {Kind::installFailed, std::move(detail)}; }
    static BinaryBootstrapError updateTimedOut() { return {Kind::updateTimedOut, {}}; }
    static BinaryBootstrapError bundledFFmpegMissing() { return {Kind::bundledFFmpegMissing, {}}; }

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] const std::string& detail() const { return detail_; }

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "BinaryBootstrapError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(kind_)); }

private:
    BinaryBootstrapError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

    Kind kind_;
    std::string detail_;
};

}  // namespace tolvane
