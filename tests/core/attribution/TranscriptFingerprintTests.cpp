#include "core/attribution/SpeakerAttributionResolver.hpp"

#include "platform/crypto/Crypto.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tolvane {
namespace {

WordTimestamp word(std::string text, std::int64_t start, std::int64_t end, std::optional<std::string> speaker = {},
                   double confidence = 0.9) {
    return {std::move(text), start, end, confidence, std::move(speaker)};
}

Transcription twoWords() {
    Transcription t;
    t.wordTimestamps = std::vector<WordTimestamp>{word("Hello", 0, 400, "S1"), word("and/or", 450, 900)};
    return t;
}

TranscriptSegmentRecord line(const char* id, std::string text, TranscriptSegmentWordRange range) {
    TranscriptSegmentRecord record;
    record.id = *UUID::fromString(id);
    record.startMs = 0;
    record.endMs = 900;
    record.text = std::move(text);
    record.wordRange = range;
    return record;
}

std::string fingerprintOf(const Transcription& t) { return SpeakerAttributionResolver::fingerprint(t).rawValue; }

TEST(TranscriptFingerprintTests, KnownDigests) {
    Transcription absent;
    Transcription empty;
    empty.wordTimestamps = std::vector<WordTimestamp>{};
    empty.transcriptSegments = std::vector<TranscriptSegmentRecord>{};
    const std::string nothing = "a721d380e2d447a0a50360fbdae198cb3ea6a673da3d6d38a3f55ea33a356604";
    EXPECT_EQ(fingerprintOf(absent), nothing);
    EXPECT_EQ(fingerprintOf(empty), nothing);
    EXPECT_EQ(fingerprintOf(twoWords()), "7660b68914ba777a81307887fcc053fba4888b4c7736826ff5c7100d11e9f6b5");
}

TEST(TranscriptFingerprintTests, WhatChangesTheFingerprint) {
    const char* lower = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";
    const char* upper = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
    const char* other = "8D8AC610-566D-4EF0-9C22-186B2A5ED793";
    auto withLines = [&](std::vector<TranscriptSegmentRecord> lines) {
        Transcription t = twoWords();
        t.transcriptSegments = std::move(lines);
        return t;
    };
    const Transcription base = withLines({line(upper, "Hello", {0, 1}), line(other, "and/or", {1, 2})});

    struct Case {
        const char* name;
        std::function<void(Transcription&)> change;
        bool changes;
    };
    const std::vector<Case> cases = {
        {"confidence", [](Transcription& t) { (*t.wordTimestamps)[0].confidence = 0.1; }, false},
        {"speaker", [](Transcription& t) { (*t.wordTimestamps)[1].speakerId = "S2"; }, true},
        {"empty speaker id", [](Transcription& t) { (*t.wordTimestamps)[1].speakerId = ""; }, true},
        {"word swap", [](Transcription& t) { std::swap((*t.wordTimestamps)[0], (*t.wordTimestamps)[1]); }, true},
        {"segment swap", [](Transcription& t) { std::swap((*t.transcriptSegments)[0], (*t.transcriptSegments)[1]); },
         true},
        {"lower-case segment id", [&](Transcription& t) { (*t.transcriptSegments)[0].id = *UUID::fromString(lower); },
         false},
        {"segment speaker", [](Transcription& t) { (*t.transcriptSegments)[0].speakerId = "S9"; }, false},
        {"segment text", [](Transcription& t) { (*t.transcriptSegments)[0].text = "Hi"; }, true},
        {"word range", [](Transcription& t) { (*t.transcriptSegments)[1].wordRange.endIndexExclusive = 3; }, true},
    };
    for (const Case& c : cases) {
        Transcription changed = base;
        c.change(changed);
        EXPECT_EQ(fingerprintOf(changed) != fingerprintOf(base), c.changes) << c.name;
    }
}

// The payload bytes are fixed; the digests below are of these exact texts.
TEST(TranscriptFingerprintTests, StringsAndNumbersAreWrittenExactly) {
    Transcription t;
    t.wordTimestamps = std::vector<WordTimestamp>{word("a\x01\"\\\n\xc3\xa9", -5, -1)};
    // {"segments":[],"words":[{"endMs":-1,"startMs":-5,"word":"a\u0001\"\\\né"}]}
    const std::string expected =
        "{\"segments\":[],\"words\":[{\"endMs\":-1,\"startMs\":-5,\"word\":\"a\\u0001\\\"\\\\\\n\xc3\xa9\"}]}";
    EXPECT_EQ(fingerprintOf(t), platform::sha256Hex(std::string_view(expected)));

    Transcription lines;
    lines.transcriptSegments = {line("3F2504E0-4F89-11D3-9A0C-0305E82C3301", "x/y\t", {0, 2})};
    const std::string linePayload =
        "{\"segments\":[{\"endMs\":900,\"id\":\"3f2504e0-4f89-11d3-9a0c-0305e82c3301\",\"startMs\":0,"
        "\"text\":\"x\\/y\\t\",\"wordRange\":{\"endIndexExclusive\":2,\"startIndex\":0}}],\"words\":[]}";
    EXPECT_EQ(fingerprintOf(lines), platform::sha256Hex(std::string_view(linePayload)));
}

}  // namespace
}  // namespace tolvane
