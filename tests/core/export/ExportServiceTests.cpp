#include "core/export/DAPTDocumentRenderer.hpp"
#include "core/export/ExportService.hpp"
#include "core/export/XMLText.hpp"
#include "platform/fs/FileError.hpp"
#include "platform/fs/FileSystem.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tolvane {
namespace {

WordTimestamp word(std::string text, std::int64_t startMs, std::int64_t endMs,
                   std::optional<std::string> speaker = std::nullopt) {
    return {std::move(text), startMs, endMs, 0.9, std::move(speaker)};
}

Transcription record(std::vector<WordTimestamp> words = {}, std::optional<std::vector<SpeakerInfo>> speakers = {}) {
    Transcription t;
    t.fileName = "Weekly sync.m4a";
    t.createdAt = Date::fromMillisecondsSince1970(1'780'000'000'000);
    t.updatedAt = t.createdAt;
    t.status = Transcription::TranscriptionStatus::completed;
    if (!words.empty()) {
        std::string text;
        for (const auto& w : words) text += (text.empty() ? "" : " ") + w.word;
        t.cleanTranscript = text;
        t.wordTimestamps = std::move(words);
    }
    t.speakers = std::move(speakers);
    return t;
}

// Two speakers five seconds and an hour in.
Transcription twoSpeakers() {
    auto t = record({word("Hello", 5000, 5400, "S1"), word("there.", 5400, 5900, "S1"),
                     word("Second", 3'723'456, 3'723'900, "S2"), word("speaker.", 3'723'900, 3'724'500, "S2")},
                    std::vector<SpeakerInfo>{{"S1", "Alice"}, {"S2", "Bob"}});
    t.durationMs = 3'725'000;
    return t;
}

const TranscriptExportOptions noMetadata{.includeTimestamps = true, .includeSpeakerLabels = true, .includeMetadata = false};

TEST(ExportClocks, ShortClockAndSubtitleTimestamps) {
    struct Case {
        std::int64_t ms;
        const char* shortClock;
        const char* srt;
        const char* vtt;
    };
    const Case cases[] = {
        {5000, "0:05", "00:00:05,000", "00:00:05.000"},
        {3'599'999, "59:59", "00:59:59,999", "00:59:59.999"},
        {3'600'000, "1:00:00", "01:00:00,000", "01:00:00.000"},
        {3'723'456, "1:02:03", "01:02:03,456", "01:02:03.456"},
        {-5000, "0:00", "00:00:00,000", "00:00:00.000"},  // never "0:-5"
        {360'000'000, "100:00:00", "100:00:00,000", "100:00:00.000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formattedDuration(c.ms), c.shortClock) << c.ms;
        EXPECT_EQ(ExportService::srtTimestamp(c.ms), c.srt) << c.ms;
        EXPECT_EQ(ExportService::vttTimestamp(c.ms), c.vtt) << c.ms;
    }
}

TEST(ExportFormats, SubtitlesNumberCuesAndNameSpeakers) {
    const ExportService exporter;
    const auto t = twoSpeakers();
    EXPECT_EQ(exporter.formatSRT(t),
              "1\n00:00:05,000 --> 00:00:05,900\nAlice: Hello there.\n\n"
              "2\n01:02:03,456 --> 01:02:04,500\nBob: Second speaker.\n");
    EXPECT_EQ(exporter.formatVTT(t),
              "WEBVTT\n\n00:00:05.000 --> 00:00:05.900\n<v Alice>Hello there.</v>\n\n"
              "01:02:03.456 --> 01:02:04.500\n<v Bob>Second speaker.</v>\n");

    // Words with speaker ids but no speaker list: no speaker text anywhere.
    auto anonymous = twoSpeakers();
    anonymous.speakers = std::vector<SpeakerInfo>{};
    EXPECT_EQ(exporter.formatSRT(anonymous),
              "1\n00:00:05,000 --> 00:00:05,900\nHello there.\n\n2\n01:02:03,456 --> 01:02:04,500\nSecond speaker.\n");
    EXPECT_EQ(ExportService::formatPlainText(anonymous, noMetadata), "[0:05] Hello there.\n\n[1:02:03] Second speaker.");

    // An id missing from the list prints itself; a negative start is zero;
    // cue text is not escaped in WebVTT.
    const auto odd = record({word("a", -500, 300, "S9"), word("<b>", 300, 600, "S9"), word("&", 600, 900, "S9")},
                            std::vector<SpeakerInfo>{{"S1", "Alice"}});
    EXPECT_EQ(exporter.formatSRT(odd), "1\n00:00:00,000 --> 00:00:00,900\nS9: a <b> &\n");
    EXPECT_EQ(exporter.formatVTT(odd), "WEBVTT\n\n00:00:00.000 --> 00:00:00.900\n<v S9>a <b> &</v>\n");

    // The word-list forms have no untimed fallback.
    EXPECT_EQ(exporter.formatSRT(std::vector<WordTimestamp>{}, std::nullopt), "");
    EXPECT_EQ(exporter.formatVTT(std::vector<WordTimestamp>{}, std::nullopt), "WEBVTT\n");
}

TEST(ExportFormats, UntimedAndEditedTranscriptsBecomeOneCue) {
    const ExportService exporter;
    // Nothing at all: one cue from zero to zero with an empty text line.
    EXPECT_EQ(exporter.formatSRT(record()), "1\n00:00:00,000 --> 00:00:00,000\n\n");
    EXPECT_EQ(exporter.formatVTT(record()), "WEBVTT\n\n00:00:00.000 --> 00:00:00.000\n\n");

    // A whole-text edit wins over the word timings, in every format.
    auto edited = twoSpeakers();
    edited.isTranscriptEdited = true;
    edited.cleanTranscript = "  Edited\ttext\n\nhere ";
    edited.durationMs = 42'000;
    EXPECT_EQ(exporter.formatSRT(edited), "1\n00:00:00,000 --> 00:00:42,000\nEdited text here\n");
    EXPECT_EQ(exporter.formatVTT(edited), "WEBVTT\n\n00:00:00.000 --> 00:00:42.000\nEdited text here\n");
    EXPECT_EQ(ExportService::formatPlainText(edited, {}), "Weekly sync.m4a\nDuration: 0:42\n\nEdited\ttext\n\nhere");
    EXPECT_EQ(ExportService::formatMarkdown(edited, noMetadata), "Edited\ttext\n\nhere\n");

    // Raw text only: the fallback, made one line.
    auto raw = record();
    raw.rawTranscript = "raw  words\nonly";
    EXPECT_EQ(exporter.formatSRT(raw), "1\n00:00:00,000 --> 00:00:00,000\nraw words only\n");
    EXPECT_EQ(exporter.formatForClipboard(raw), "raw  words\nonly");
    EXPECT_EQ(exporter.formatForClipboard(record()), "");
}

TEST(ExportFormats, PlainTextAndMarkdownPrintOneSpeakerLinePerRun) {
    // Paragraphs 3 s apart: S1, none, none, S1, S1.
    const auto t = record({word("One.", 0, 500, "S1"), word("Two.", 3000, 3500), word("Three.", 6000, 6500),
                           word("Four.", 9000, 9500, "S1"), word("Five.", 12'000, 12'500, "S1")},
                          std::vector<SpeakerInfo>{{"S1", "Alice"}});
    EXPECT_EQ(ExportService::formatPlainText(t, noMetadata),
              "Alice:\n[0:00] One.\n\nUnassigned:\n[0:03] Two.\n\n[0:06] Three.\n\nAlice:\n[0:09] Four.\n\n[0:12] Five.");
    EXPECT_EQ(ExportService::formatMarkdown(t, noMetadata),
              "**Alice**\n\n**[0:00]** One.\n\n**Unassigned**\n\n**[0:03]** Two.\n\n**[0:06]** Three.\n\n"
              "**Alice**\n\n**[0:09]** Four.\n\n**[0:12]** Five.\n");

    // Without timestamps and labels the text is exactly the clean transcript, after the header.
    auto plain = t;
    plain.durationMs = 5000;
    EXPECT_EQ(ExportService::formatPlainText(plain, {false, false, true}),
              "Weekly sync.m4a\nDuration: 0:05\n\nOne. Two. Three. Four. Five.");
    // Nothing to say: the header alone.
    auto empty = record();
    empty.durationMs = 5000;
    EXPECT_EQ(ExportService::formatPlainText(empty, {}), "Weekly sync.m4a\nDuration: 0:05\n");
    EXPECT_EQ(ExportService::formatMarkdown(record(), noMetadata), "");
}

TEST(ExportFormats, StoredLinesAreTheAuthorityWhenTheyWereEdited) {
    auto t = twoSpeakers();
    TranscriptSegmentRecord first;
    first.startMs = 5000;
    first.endMs = 5900;
    first.speakerId = "S1";
    first.text = "Hello there, edited.";
    first.wordRange = {0, 2};
    first.isTextEdited = true;
    TranscriptSegmentRecord second;
    second.startMs = 3'723'456;
    second.endMs = 3'724'500;
    second.speakerId = "S2";
    second.text = "Second speaker.";
    second.wordRange = {2, 4};
    t.transcriptSegments = std::vector{first, second};
    t.cleanTranscript = "Hello there, edited. Second speaker.";
    ASSERT_EQ(t.transcriptTextAlignment(), TranscriptTextAlignment::segment);

    EXPECT_EQ(ExportService::formatPlainText(t, noMetadata),
              "Alice:\n[0:05] Hello there, edited.\n\nBob:\n[1:02:03] Second speaker.");
    EXPECT_EQ(ExportService::formatPlainText(t, {false, false, false}), "Hello there, edited. Second speaker.");
    EXPECT_NE(ExportService().formatSRT(t).find("Alice: Hello there, edited."), std::string::npos);
}

TEST(ExportFormats, MarkdownHeaderListsWhatIsKnown) {
    auto t = twoSpeakers();
    t.sourceURL = "https://example.com/a";
    t.language = "en";
    const std::string markdown = ExportService::formatMarkdown(t, TranscriptExportOptions::defaults());
    EXPECT_TRUE(markdown.starts_with("# Weekly sync.m4a\n\n**Duration:** 1:02:05\n"
                                     "**Source:** [https://example.com/a](https://example.com/a)\n**Transcribed:** "))
        << markdown;
    EXPECT_NE(markdown.find("\n**Language:** en\n\n---\n\n**Alice**\n\n**[0:05]** Hello there.\n\n"), std::string::npos)
        << markdown;
}

TEST(DAPTDocument, CharactersLanguageTimingAndEscaping) {
    auto t = record({word("First", 1000, 1500, "B"), word("line.", 1500, 2000, "B"),
                     word("a<b>&c\v", 5000, 5500, "A"), word("\"quoted\".", 5500, 6000, "A"),
                     word("Late.", 9000, 8000, "B")},
                    std::vector<SpeakerInfo>{{"A", "Anna"}, {"B", "  "}, {"C", "Never speaks"}});
    t.language = "en_us";
    t.fileName = "Call & <notes>.m4a";
    const std::string document = DAPTDocumentRenderer::render(t);
    EXPECT_EQ(document,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<tt xmlns=\"http://www.w3.org/ns/ttml\"\n"
              "    xmlns:ttm=\"http://www.w3.org/ns/ttml#metadata\"\n"
              "    xmlns:ttp=\"http://www.w3.org/ns/ttml#parameter\"\n"
              "    xmlns:daptm=\"http://www.w3.org/ns/ttml/profile/dapt#metadata\"\n"
              "    ttp:contentProfiles=\"http://www.w3.org/ns/ttml/profile/dapt1.0/content\"\n"
              "    xml:lang=\"en-US\"\n"
              "    daptm:langSrc=\"en-US\"\n"
              "    daptm:scriptRepresents=\"audio.dialogue\"\n"
              "    daptm:scriptType=\"originalTranscript\">\n"
              "  <head>\n"
              "    <metadata>\n"
              "      <ttm:title>Call &amp; &lt;notes&gt;.m4a</ttm:title>\n"
              "      <ttm:agent type=\"character\" xml:id=\"character_1\">\n"
              "        <ttm:name type=\"alias\">B</ttm:name>\n"
              "      </ttm:agent>\n"
              "      <ttm:agent type=\"character\" xml:id=\"character_2\">\n"
              "        <ttm:name type=\"alias\">Anna</ttm:name>\n"
              "      </ttm:agent>\n"
              "    </metadata>\n"
              "  </head>\n"
              "  <body>\n"
              "    <div xml:id=\"event_1\" begin=\"00:00:01.000\" end=\"00:00:02.000\" ttm:agent=\"character_1\" "
              "daptm:represents=\"audio.dialogue\">\n"
              "      <p>First line.</p>\n"
              "    </div>\n"
              "    <div xml:id=\"event_2\" begin=\"00:00:05.000\" end=\"00:00:06.000\" ttm:agent=\"character_2\" "
              "daptm:represents=\"audio.dialogue\">\n"
              "      <p>a&lt;b&gt;&amp;c \"quoted\".</p>\n"
              "    </div>\n"
              "    <div xml:id=\"event_3\" begin=\"00:00:09.000\" end=\"00:00:09.000\" ttm:agent=\"character_1\" "
              "daptm:represents=\"audio.dialogue\">\n"
              "      <p>Late.</p>\n"
              "    </div>\n"
              "  </body>\n"
              "</tt>\n");
}

TEST(DAPTDocument, LanguageRuleAndUntimedBodies) {
    EXPECT_EQ(DAPTDocumentRenderer::documentLanguage(std::nullopt), "und");
    EXPECT_EQ(DAPTDocumentRenderer::documentLanguage("auto"), "und");
    EXPECT_EQ(DAPTDocumentRenderer::documentLanguage("EN_us"), "en-US");
    EXPECT_EQ(DAPTDocumentRenderer::documentLanguage("German"), "de");
    EXPECT_EQ(DAPTDocumentRenderer::documentLanguage("klingon!"), "und");

    const std::string none = DAPTDocumentRenderer::render(record());
    EXPECT_NE(none.find("xml:lang=\"und\""), std::string::npos);
    EXPECT_EQ(none.find("langSrc"), std::string::npos);
    EXPECT_NE(none.find("  <body>\n  </body>\n</tt>\n"), std::string::npos);

    auto edited = twoSpeakers();
    edited.isTranscriptEdited = true;
    edited.cleanTranscript = "  Whole text.  ";
    const std::string untimed = DAPTDocumentRenderer::render(edited);
    EXPECT_NE(untimed.find("  <body>\n    <div xml:id=\"event_1\" daptm:represents=\"audio.dialogue\">\n"
                           "      <p>Whole text.</p>\n    </div>\n  </body>\n"),
              std::string::npos)
        << untimed;
    EXPECT_EQ(untimed.find("ttm:agent"), std::string::npos);

    EXPECT_EQ(XMLText::escapedAttribute("a\"b'c<\x01"), "a&quot;b&apos;c&lt;");
}

TEST(ExportWriters, WriteAtomicallyAndReplace) {
    testing::TempState state;
    const ExportService exporter;
    const auto t = twoSpeakers();
    const auto file = state.root() / "out.srt";
    platform::replaceItem(file, std::string("old content that is longer than the new one"));
    exporter.exportToSRT(t, file);
    EXPECT_EQ(platform::readFile(file), exporter.formatSRT(t));
    exporter.exportToTxt(t, state.root() / "out.txt", {false, false, false});
    EXPECT_EQ(platform::readFile(state.root() / "out.txt"), "Hello there. Second speaker.");

    exporter.exportToJSON(t, state.root() / "out.json");
    const std::string json = platform::readFile(state.root() / "out.json");
    EXPECT_EQ(Transcription::fromJSON(nlohmann::json::parse(json), JSONDateForm::iso8601).id, t.id);
    EXPECT_NE(json.find("\"createdAt\" : \"2026-05-28T20:26:40Z\""), std::string::npos) << json;

    // A folder that does not exist: the file system's error, nothing written.
    EXPECT_THROW(exporter.exportToVTT(t, state.root() / "missing" / "x.vtt"), platform::FileError);
}

}  // namespace
}  // namespace tolvane
