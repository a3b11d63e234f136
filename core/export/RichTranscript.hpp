#pragma once
// The styled form of a transcript that the PDF and Word documents share: a
// list of text runs, each with a font role and a colour role.

#include <optional>
#include <string>
#include <vector>

namespace tolvane {

// Faces and sizes: title bold 24 pt, heading bold 14 pt, body 12 pt,
// timestamp monospaced medium 11 pt (DejaVu Sans and DejaVu Sans Mono).
enum class RichTextFont { title, heading, body, timestamp };

// Three greys of decreasing emphasis.
enum class RichTextColor { primary, secondary, tertiary };

struct RichTextRun {
    std::string text;
    // None: the documents' default font (body face, 12 pt).
    std::optional<RichTextFont> font;
    RichTextColor color = RichTextColor::primary;

    bool operator==(const RichTextRun&) const = default;
};

using RichTranscript = std::vector<RichTextRun>;

struct RichTextFontStyle {
    const char* family;
    double pointSize;
    bool bold;
    // Medium weight (between regular and bold), for the timestamps.
    bool medium;
};

[[nodiscard]] RichTextFontStyle richTextFontStyle(std::optional<RichTextFont> font);

struct RichTextRGB {
    unsigned char red;
    unsigned char green;
    unsigned char blue;
};

[[nodiscard]] RichTextRGB richTextRGB(RichTextColor color);

}  // namespace tolvane
