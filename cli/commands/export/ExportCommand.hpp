#pragma once
// `tolvane-cli export`: one saved transcription, as the user corrected it, in
// one of six formats, written to a file (replaced when it exists) or printed.
//
// Without --output the file is "<stem>.<extension>" in the current folder,
// the stem made from the transcription's file name. --stdout wins over
// --output. Failures are reported as the JSON failure envelope only with
// --stdout and --format json, as text otherwise.

#include "cli/runner/ParsableCommand.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

struct SpeakerAttributionProjection;
struct Transcription;

class ExportCommand final : public ParsableCommand {
public:
    [[nodiscard]] CommandConfiguration configuration() const override;
    void defineArguments(ArgumentSet& arguments) override;
    void run() override;

    // The record of the effective transcription with "speakerCorrectionsApplied"
    // and "speakerCorrectionRevision" added, pretty, sorted keys, "/" escaped.
    [[nodiscard]] static std::string projectedJSON(const SpeakerAttributionProjection& projection);
    // "txt", "md", "srt", "vtt", "dapt.xml" or "json" for a --format value.
    [[nodiscard]] static std::string_view fileExtension(std::string_view format);

private:
    [[nodiscard]] std::string formatContent(const SpeakerAttributionProjection& projection) const;
    [[nodiscard]] std::filesystem::path resolveOutputURL(const Transcription& transcription) const;
    void writeExport(const SpeakerAttributionProjection& projection, const std::filesystem::path& url) const;

    std::string id_;
    std::string format_ = "txt";
    std::optional<std::string> output_;
    bool stdout_ = false;
    std::optional<std::string> database_;
};

}  // namespace tolvane
