#include "core/transcription/TranscriptValueTypes.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <unordered_set>

namespace tolvane {
namespace {

TEST(TranscriptValueTypes, OptionalKeysAreLeftOutAndRequiredKeysEnforced) {
    const WordTimestamp word{.word = "hello", .startMs = 10, .endMs = 20, .confidence = 0.5, .speakerId = std::nullopt};
    const auto json = word.toJSON();
    EXPECT_EQ(json, (nlohmann::json{{"word", "hello"}, {"startMs", 10}, {"endMs", 20}, {"confidence", 0.5}}));
    EXPECT_EQ(WordTimestamp::fromJSON(json), word);

    auto withoutConfidence = json;
    withoutConfidence.erase("confidence");
    EXPECT_THROW((void)WordTimestamp::fromJSON(withoutConfidence), TranscriptValueDecodingError);
    auto nullSpeaker = json;
    nullSpeaker["speakerId"] = nullptr;
    EXPECT_EQ(WordTimestamp::fromJSON(nullSpeaker).speakerId, std::nullopt);

    const auto id = UUID();
    const nlohmann::json line = {{"id", id.lowercasedString()},
                                 {"startMs", 0},
                                 {"endMs", 900},
                                 {"speakerLabel", "Speaker 1"},
                                 {"text", "Hi."},
                                 {"wordRange", {{"startIndex", 0}, {"endIndexExclusive", 1}}}};
    const auto record = TranscriptSegmentRecord::fromJSON(line);
    EXPECT_EQ(record.id, id);
    EXPECT_EQ(record.speakerId, std::nullopt);
    EXPECT_EQ(record.isTextEdited, std::nullopt);
    EXPECT_EQ(record.anchorTranscriptSegmentIDs, std::nullopt);
    const auto again = record.toJSON();
    EXPECT_FALSE(again.contains("speakerId") || again.contains("isTextEdited") ||
                 again.contains("anchorTranscriptSegmentIDs"));
    EXPECT_EQ(again["id"], id.uuidString());

    auto badRange = line;
    badRange["wordRange"].erase("endIndexExclusive");
    EXPECT_THROW((void)TranscriptSegmentRecord::fromJSON(badRange), TranscriptValueDecodingError);
    EXPECT_THROW((void)DiarizationSegmentRecord::fromJSON({{"speakerId", "S1"}, {"startMs", 0}}),
                 TranscriptValueDecodingError);
}

TEST(TranscriptValueTypes, EqualityUsesCanonicalEquivalenceAndNeverMatchesNaN) {
    const WordTimestamp composed{.word = "caf\u00e9", .startMs = 0, .endMs = 1, .confidence = 1, .speakerId = std::nullopt};
    WordTimestamp decomposed = composed;
    decomposed.word = "cafe\u0301";
    EXPECT_EQ(composed, decomposed);

    WordTimestamp nan = composed;
    nan.confidence = std::nan("");
    EXPECT_FALSE(nan == nan);

    const TranscriptSegmentWordRange a{2, 5};
    const TranscriptSegmentWordRange b{2, 5};
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<TranscriptSegmentWordRange>{}(a), std::hash<TranscriptSegmentWordRange>{}(b));
    EXPECT_FALSE((TranscriptSegmentWordRange{3, 3}.isValid(10)));
    EXPECT_EQ((std::unordered_set<TranscriptSegmentWordRange>{a, b}.size()), 1u);
}

TEST(TranscriptValueTypes, AutomaticSpeakerLabels) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"Speaker 3", true},
        {"  Speaker 12\t", true},
        {"Others 2", true},
        {"Speaker \u0663", true},  // Arabic-Indic three
        {"Speaker ", false},
        {"Speaker 3a", false},
        {"speaker 3", false},
        {"Speaker 3\n", false},
        {"Alice", false},
    };
    for (const auto& [label, expected] : cases) {
        EXPECT_EQ((SpeakerInfo{.id = "S1", .label = label}.carriesAutomaticLabel()), expected) << label;
    }
}

TEST(TranscriptValueTypes, ParticipantsDropTheSystemCollectorOnlyWhenIndividualsExist) {
    const SpeakerInfo alice{"S1", "Alice"};
    const SpeakerInfo unattributed{"system", "Unattributed"};
    const SpeakerInfo others{"system", "Others"};
    const SpeakerInfo remote{"system:1", "Bob"};
    using List = std::vector<SpeakerInfo>;
    EXPECT_EQ(SpeakerInfo::participants({unattributed, alice}), (List{alice}));
    EXPECT_EQ(SpeakerInfo::participants({others, alice}), (List{others, alice}));
    EXPECT_EQ(SpeakerInfo::participants({others, remote}), (List{remote}));
    EXPECT_EQ(SpeakerInfo::participants({}), List{});
}

TEST(TranscriptValueTypes, UpdatingSpeakerLabelsTakesTheLaterOfDuplicateIds) {
    TranscriptSegmentRecord line;
    line.speakerId = "S1";
    line.speakerLabel = "Speaker 1";
    TranscriptSegmentRecord unlabelled;
    unlabelled.speakerLabel = "Unknown Speaker";
    const std::vector<TranscriptSegmentRecord> lines = {line, unlabelled, line};

    const auto updated = TranscriptSegmentRecord::updatingSpeakerLabels(
        lines, std::vector<SpeakerInfo>{{"S1", "Ann"}, {"S1", "Anne"}});
    ASSERT_TRUE(updated);
    EXPECT_EQ((*updated)[0].speakerLabel, "Anne");
    EXPECT_EQ((*updated)[1].speakerLabel, "Unknown Speaker");
    EXPECT_EQ((*updated)[2].speakerLabel, "Anne");

    EXPECT_EQ(TranscriptSegmentRecord::updatingSpeakerLabels(lines, std::vector<SpeakerInfo>{}), lines);
    EXPECT_EQ(TranscriptSegmentRecord::updatingSpeakerLabels(std::nullopt, std::vector<SpeakerInfo>{{"S1", "A"}}),
              std::nullopt);
}

TEST(TranscriptValueTypes, AlignmentRawValuesAreExact) {
    EXPECT_EQ(fromRaw<TranscriptTextAlignment>("segment"), TranscriptTextAlignment::segment);
    EXPECT_EQ(fromRaw<TranscriptTextAlignment>("Segment"), std::nullopt);
    EXPECT_EQ(fromRaw<TranscriptTextAlignment>("timed"), std::nullopt);
}

}  // namespace
}  // namespace tolvane
