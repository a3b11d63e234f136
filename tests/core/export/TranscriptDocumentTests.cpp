// The PDF and Word exports, read back with poppler-utils, unzip and xmllint.

#include "core/export/ExportService.hpp"
#include "core/export/TranscriptDocxWriter.hpp"
#include "core/export/ZipArchiveWriter.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/process/ChildProcess.hpp"
#include "tests/support/TempState.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane {
namespace {

using ::testing::HasSubstr;

// Runs a tool from PATH and answers its standard output; fails the test on a non-zero exit.
std::string runTool(const std::string& name, std::vector<std::string> arguments) {
    const auto executable = platform::findExecutable(name, platform::currentSearchPath());
    if (!executable) throw std::runtime_error(name + " is not installed (scripts/install-deps installs it)");
    platform::ProcessConfiguration configuration;
    configuration.executable = *executable;
    configuration.arguments = std::move(arguments);
    configuration.standardInput = platform::ProcessInput::null();
    configuration.standardOutput = platform::ProcessOutput::capture();
    configuration.standardError = platform::ProcessOutput::capture();
    platform::RunOptions options;
    options.timeLimit = std::chrono::minutes(1);
    const auto result = platform::runProcess(configuration, options);
    EXPECT_TRUE(result.succeeded()) << name << ": " << result.standardError;
    return result.standardOutput;
}

int pageCount(const std::filesystem::path& pdf) {
    const std::string info = runTool("pdfinfo", {pdf.string()});
    const auto at = info.find("Pages:");
    if (at == std::string::npos) return -1;
    return std::stoi(info.substr(at + 6));
}

Transcription transcriptWithCues(int cueCount) {
    Transcription t;
    t.fileName = "Planning call.m4a";
    t.createdAt = Date::fromMillisecondsSince1970(1'780'000'000'000);
    t.updatedAt = t.createdAt;
    t.durationMs = static_cast<std::int64_t>(cueCount) * 3000;
    t.sourceURL = "https://example.com/episode";
    std::vector<WordTimestamp> words;
    for (int i = 0; i < cueCount; ++i) {
        const std::int64_t start = static_cast<std::int64_t>(i) * 3000;
        // Two speakers alternating every two cues; cues 2 s apart so each sentence is its own cue.
        const std::string speaker = (i / 2) % 2 == 0 ? "S1" : "S2";
        words.push_back({"Line", start, start + 400, 0.9, speaker});
        words.push_back({std::to_string(i) + ".", start + 400, start + 800, 0.9, speaker});
    }
    t.wordTimestamps = words;
    t.speakers = std::vector<SpeakerInfo>{{"S1", "Alice"}, {"S2", "Bob"}};
    return t;
}

TEST(TranscriptDocuments, RichTranscriptRunsFollowTheCues) {
    const auto runs = ExportService::buildRichTranscript(transcriptWithCues(3));
    ASSERT_GE(runs.size(), 4u);
    EXPECT_EQ(runs[0], (RichTextRun{"Planning call.m4a\n\n", RichTextFont::title, RichTextColor::primary}));
    EXPECT_THAT(runs[1].text, ::testing::StartsWith("Duration: 0:09\nSource: https://example.com/episode\nTranscribed: "));
    EXPECT_EQ(runs[1].font, RichTextFont::heading);
    EXPECT_EQ(runs[2], (RichTextRun{std::string(58, '-') + "\n\n", std::nullopt, RichTextColor::tertiary}));
    // Alice twice (one name), then Bob.
    std::vector<std::string> texts;
    for (std::size_t i = 3; i < runs.size(); ++i) texts.push_back(runs[i].text);
    EXPECT_EQ(texts, (std::vector<std::string>{"Alice\n", "[0:00] ", "Line 0.\n\n", "[0:03] ", "Line 1.\n\n", "Bob\n",
                                               "[0:06] ", "Line 2.\n\n"}));
    EXPECT_EQ(runs[4].font, RichTextFont::timestamp);
    EXPECT_EQ(runs[4].color, RichTextColor::secondary);
}

TEST(TranscriptDocuments, PDFHasOnePageWhenEmptyAndSeveralWhenLong) {
    testing::TempState state;
    const ExportService exporter;
    Transcription empty;
    empty.fileName = "Empty.m4a";
    const auto emptyPDF = state.root() / "empty.pdf";
    exporter.exportToPDF(empty, emptyPDF);
    EXPECT_EQ(pageCount(emptyPDF), 1);
    EXPECT_THAT(runTool("pdftotext", {emptyPDF.string(), "-"}), HasSubstr("Empty.m4a"));

    const auto longPDF = state.root() / "long.pdf";
    exporter.exportToPDF(transcriptWithCues(120), longPDF);
    EXPECT_GT(pageCount(longPDF), 2);
    const std::string text = runTool("pdftotext", {longPDF.string(), "-"});
    EXPECT_THAT(text, HasSubstr("Planning call.m4a"));
    // The "[m:ss] " runs appear in order across the pages.
    std::size_t position = 0;
    for (const char* stamp : {"[0:00] Line 0.", "[0:03] Line 1.", "[3:00] Line 60.", "[5:57] Line 119."}) {
        const auto found = text.find(stamp, position);
        ASSERT_NE(found, std::string::npos) << stamp;
        position = found;
    }
}

TEST(TranscriptDocuments, WordDocumentUnzipsValidatesAndStylesItsRuns) {
    testing::TempState state;
    auto t = transcriptWithCues(2);
    t.fileName = "Q&A <draft>.m4a";
    const auto docx = state.root() / "out.docx";
    ExportService().exportToDocx(t, docx);

    // The package's checksums hold (the check value of CRC-32 is that of "123456789").
    EXPECT_EQ(ZipArchiveWriter::crc32("123456789"), 0xCBF43926u);
    EXPECT_EQ(ZipArchiveWriter::crc32(""), 0u);
    EXPECT_THAT(runTool("unzip", {"-t", docx.string()}), HasSubstr("No errors detected"));
    const std::string listing = runTool("unzip", {"-l", docx.string()});
    for (const char* part : {"[Content_Types].xml", "_rels/.rels", "word/document.xml"}) {
        EXPECT_THAT(listing, HasSubstr(part));
    }
    const auto extracted = state.root() / "extracted";
    (void)runTool("unzip", {"-q", docx.string(), "-d", extracted.string()});
    for (const char* part : {"[Content_Types].xml", "_rels/.rels", "word/document.xml"}) {
        (void)runTool("xmllint", {"--noout", (extracted / part).string()});
    }
    const std::string document = platform::readFile(extracted / "word" / "document.xml");
    // The title: bold, 24 pt (48 half points), primary colour, escaped text.
    EXPECT_THAT(document, HasSubstr("<w:b/><w:color w:val=\"1D1D1F\"/><w:sz w:val=\"48\"/><w:szCs w:val=\"48\"/></w:rPr>"
                                    "<w:t xml:space=\"preserve\">Q&amp;A &lt;draft&gt;.m4a</w:t>"));
    // A timestamp: the monospaced face, 11 pt, secondary colour, not bold.
    EXPECT_THAT(document, HasSubstr("<w:rFonts w:ascii=\"DejaVu Sans Mono\" w:hAnsi=\"DejaVu Sans Mono\" "
                                    "w:cs=\"DejaVu Sans Mono\"/><w:color w:val=\"6E6E73\"/><w:sz w:val=\"22\"/>"));
    EXPECT_THAT(document, HasSubstr(">[0:03] </w:t>"));
}

}  // namespace
}  // namespace tolvane
