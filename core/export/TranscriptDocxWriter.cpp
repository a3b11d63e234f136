#include "core/export/TranscriptDocxWriter.hpp"

#include "core/export/XMLText.hpp"
#include "core/export/ZipArchiveWriter.hpp"
#include "platform/fs/FileSystem.hpp"

#include <cstdio>
#include <string_view>
#include <vector>

namespace tolvane::TranscriptDocxWriter {

namespace {

constexpr std::string_view contentTypesXML =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/word/document.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
    "</Types>";

constexpr std::string_view packageRelationshipsXML =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"word/document.xml\"/>"
    "</Relationships>";

std::string runProperties(const RichTextRun& run) {
    const auto style = richTextFontStyle(run.font);
    const auto rgb = richTextRGB(run.color);
    char color[8];
    std::snprintf(color, sizeof color, "%02X%02X%02X", rgb.red, rgb.green, rgb.blue);
    // Sizes are in half points.
    const std::string halfPoints = std::to_string(static_cast<int>(style.pointSize * 2));
    std::string properties = "<w:rPr><w:rFonts w:ascii=\"" + std::string(style.family) + "\" w:hAnsi=\"" +
                             style.family + "\" w:cs=\"" + style.family + "\"/>";
    if (style.bold) properties += "<w:b/>";
    properties += "<w:color w:val=\"" + std::string(color) + "\"/>";
    properties += "<w:sz w:val=\"" + halfPoints + "\"/><w:szCs w:val=\"" + halfPoints + "\"/></w:rPr>";
    return properties;
}

}  // namespace

std::string documentXML(const RichTranscript& transcript) {
    std::string body;
    std::string paragraph;
    const auto closeParagraph = [&] {
        body += paragraph.empty() ? "<w:p/>" : "<w:p>" + paragraph + "</w:p>";
        paragraph.clear();
    };
    for (const auto& run : transcript) {
        const std::string properties = runProperties(run);
        std::string_view rest = run.text;
        while (true) {
            const auto newline = rest.find('\n');
            const std::string_view piece = rest.substr(0, newline);
            if (!piece.empty()) {
                paragraph += "<w:r>" + properties + "<w:t xml:space=\"preserve\">" + XMLText::escapedText(piece) +
                             "</w:t></w:r>";
            }
            if (newline == std::string_view::npos) break;
            closeParagraph();
            rest.remove_prefix(newline + 1);
        }
    }
    if (!paragraph.empty()) closeParagraph();
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
           body +
           "<w:sectPr><w:pgSz w:w=\"12240\" w:h=\"15840\"/>"
           "<w:pgMar w:top=\"1440\" w:right=\"1440\" w:bottom=\"1440\" w:left=\"1440\" w:header=\"720\" "
           "w:footer=\"720\" w:gutter=\"0\"/></w:sectPr></w:body></w:document>";
}

void write(const RichTranscript& transcript, const std::filesystem::path& url) {
    ZipArchiveWriter package;
    package.add("[Content_Types].xml", std::string(contentTypesXML));
    package.add("_rels/.rels", std::string(packageRelationshipsXML));
    package.add("word/document.xml", documentXML(transcript));
    platform::replaceItem(url, package.bytes());
}

}  // namespace tolvane::TranscriptDocxWriter
