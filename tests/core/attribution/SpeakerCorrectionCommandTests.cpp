#include "core/attribution/SpeakerCorrectionCommand.hpp"
#include "core/attribution/TranscriptReadingEdit.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

using C = SpeakerCorrectionCommand;
using Op = SpeakerCorrectionOperation;
using DecodingKind = SpeakerCorrectionDecodingError::Kind;

const UUID anchor = *UUID::fromString("3F2504E0-4F89-11D3-9A0C-0305E82C3301");
const SpeakerCorrectionTarget target{{anchor}, {0, 4}};

SpeakerCorrectionDecodingError decodingFailure(const std::string& text) {
    try {
        (void)C::fromPayloadJSON(text);
    } catch (const SpeakerCorrectionDecodingError& error) {
        return error;
    }
    ADD_FAILURE() << "read without failure: " << text;
    return {DecodingKind::dataCorrupted, "", ""};
}

TEST(SpeakerCorrectionCommandTests, StoredTexts) {
    EXPECT_EQ(C::reset().payloadJSON(), R"({"kind":"reset","version":2})");
    EXPECT_EQ(C::remove("S1", SpeakerAssignment::unassigned()).payloadJSON(),
              R"({"kind":"remove","reassignTo":{"kind":"unassigned"},"speakerID":"S1","version":2})");
    EXPECT_EQ(C::remove("S1", std::nullopt).payloadJSON(), R"({"kind":"remove","speakerID":"S1","version":2})");
    EXPECT_EQ(C::removeSplit({target, 2}, std::nullopt).payloadJSON(),
              R"({"boundary":{"target":{"anchorTranscriptSegmentIDs":["3F2504E0-4F89-11D3-9A0C-0305E82C3301"],)"
              R"("wordRange":{"endIndexExclusive":4,"startIndex":0}},"wordIndex":2},"kind":"unsplit","version":2})");
    EXPECT_EQ(C::rename("S1", "A/B").payloadJSON(), R"({"kind":"rename","label":"A\/B","speakerID":"S1","version":2})");
    EXPECT_EQ(C::reviseText({TranscriptTextChange::omit(target)}).payloadJSON(),
              R"({"changes":[{"omit":{"target":{"anchorTranscriptSegmentIDs":["3F2504E0-4F89-11D3-9A0C-0305E82C3301"],)"
              R"("wordRange":{"endIndexExclusive":4,"startIndex":0}}}}],"kind":"reviseText","version":3})");
    EXPECT_EQ(C::assign({}, SpeakerAssignment::speaker("S2")).payloadJSON(),
              R"({"assignment":{"kind":"speaker","speakerId":"S2"},"kind":"assign","targets":[],"version":2})");
}

TEST(SpeakerCorrectionCommandTests, EveryKindReadsBackAsWritten) {
    const SpeakerCorrectionTarget second{{anchor, *UUID::fromString("8d8ac610-566d-4ef0-9c22-186b2a5ed793")},
                                         {INT64_MIN, INT64_MAX}};
    const std::vector<std::pair<C, Op>> commands = {
        {C::rename("S1", "Ana \"é\"\n"), Op::rename},
        {C::add({"user:8D8AC610-566D-4EF0-9C22-186B2A5ED793", "Bo"}, {target, second}), Op::add},
        {C::assign({target}, SpeakerAssignment::unassigned()), Op::assign},
        {C::split(second, -3), Op::split},
        {C::removeSplit({target, 2}, SpeakerAssignment::speaker("S1")), Op::unsplit},
        {C::removeSplit({target, 2}, std::nullopt), Op::unsplit},
        {C::merge("S1", "S2"), Op::merge},
        {C::remove("S1", SpeakerAssignment::speaker("S2")), Op::remove},
        {C::remove("S1", std::nullopt), Op::remove},
        {C::editText(target, ""), Op::editText},
        {C::mergeSegments({}), Op::mergeSegments},
        {C::reviseText({TranscriptTextChange::replace(target, "x"), TranscriptTextChange::omit(second)}), Op::reviseText},
        {C::reviseText({}), Op::reviseText},
        {C::reset(), Op::reset},
    };
    for (const auto& [command, operation] : commands) {
        EXPECT_EQ(command.operation(), operation);
        const std::string text = command.payloadJSON();
        EXPECT_EQ(C::fromPayloadJSON(text), command) << text;
        EXPECT_EQ(command.isTimedTextCorrection(),
                  operation == Op::editText || operation == Op::mergeSegments || operation == Op::reviseText);
    }
}

TEST(SpeakerCorrectionCommandTests, ReadingAcceptsOlderVersionsAndLooseForms) {
    EXPECT_EQ(C::fromPayloadJSON(R"({"version":1,"kind":"rename","speakerID":"S1","label":"A"})"), C::rename("S1", "A"));
    EXPECT_EQ(C::fromPayloadJSON(R"({"version":3,"kind":"rename","speakerID":"S1","label":"A","extra":1})"),
              C::rename("S1", "A"));
    EXPECT_EQ(C::fromPayloadJSON(R"({"kind":"unsplit","version":2,"joinedAssignment":null,"boundary":)"
                                 R"({"wordIndex":2,"target":{"anchorTranscriptSegmentIDs":)"
                                 R"(["3f2504e0-4f89-11d3-9a0c-0305e82c3301"],)"
                                 R"("wordRange":{"startIndex":0,"endIndexExclusive":4}}}})"),
              C::removeSplit({target, 2}, std::nullopt));
    EXPECT_EQ(C::fromPayloadJSON(
                  R"({"version":2,"kind":"remove","speakerID":"S1","reassignTo":{"kind":"unassigned","speakerId":"S2"}})"),
              C::remove("S1", SpeakerAssignment::unassigned()));
}

TEST(SpeakerCorrectionCommandTests, ReadingFailures) {
    struct Case {
        std::string text;
        DecodingKind kind;
        std::string path;
        std::string message;  // empty: any wording
    };
    const std::string change = R"({"target":{"anchorTranscriptSegmentIDs":[],"wordRange":{"startIndex":0,"endIndexExclusive":1}},"text":"x"})";
    const std::vector<Case> cases = {
        {R"({"version":0,"kind":"reset"})", DecodingKind::dataCorrupted, "version",
         "Unsupported speaker correction payload version 0"},
        {R"({"version":4,"kind":"reset"})", DecodingKind::dataCorrupted, "version",
         "Unsupported speaker correction payload version 4"},
        {R"({"version":-1,"kind":"reset"})", DecodingKind::dataCorrupted, "version",
         "Unsupported speaker correction payload version -1"},
        {R"({"kind":"reset"})", DecodingKind::keyNotFound, "version", ""},
        {R"({"version":2.5,"kind":"reset"})", DecodingKind::typeMismatch, "version", ""},
        {R"({"version":18446744073709551615,"kind":"reset"})", DecodingKind::dataCorrupted, "version", ""},
        {R"({"version":1,"kind":"editText"})", DecodingKind::dataCorrupted, "kind",
         "Timed-text corrections require payload version 2"},
        {R"({"version":1,"kind":"reviseText","changes":[]})", DecodingKind::dataCorrupted, "kind",
         "Timed-text corrections require payload version 2"},
        {R"({"version":2,"kind":"reviseText","changes":[]})", DecodingKind::dataCorrupted, "kind",
         "Reading-transcript corrections require payload version 3"},
        {R"({"version":2,"kind":"removeSplit"})", DecodingKind::dataCorrupted, "kind", ""},
        {R"({"version":3,"kind":"reviseText","changes":[{"replace":)" + change + R"(,"omit":)" + change + "}]}",
         DecodingKind::typeMismatch, "changes.Index 0", "Invalid number of keys found, expected one."},
        {R"({"version":3,"kind":"reviseText","changes":[{"other":1}]})", DecodingKind::typeMismatch, "changes.Index 0",
         "Invalid number of keys found, expected one."},
        {R"({"version":2,"kind":"merge","sourceSpeakerID":"S1"})", DecodingKind::keyNotFound, "targetSpeakerID", ""},
        {R"({"version":2,"kind":"assign","targets":[],"assignment":{"kind":"speaker"}})", DecodingKind::keyNotFound,
         "assignment.speakerId", ""},
        {R"({"version":2,"kind":"assign","targets":[],"assignment":{"kind":"nobody"}})", DecodingKind::dataCorrupted,
         "assignment.kind", ""},
        {R"({"version":2,"kind":"mergeSegments","targets":[{"anchorTranscriptSegmentIDs":["nope"],"wordRange":{"startIndex":0,"endIndexExclusive":1}}]})",
         DecodingKind::dataCorrupted, "targets.Index 0.anchorTranscriptSegmentIDs.Index 0", ""},
        {"[1]", DecodingKind::typeMismatch, "", ""},
        {"{", DecodingKind::dataCorrupted, "", ""},
    };
    for (const Case& c : cases) {
        const auto error = decodingFailure(c.text);
        EXPECT_EQ(error.kind(), c.kind) << c.text;
        EXPECT_EQ(error.codingPath(), c.path) << c.text;
        if (!c.message.empty()) {
            EXPECT_EQ(error.description(), c.message) << c.text;
        }
    }
}

TEST(SpeakerCorrectionCommandTests, ReadingDraftsBecomeOneReviseText) {
    const SpeakerCorrectionTarget other{{}, {4, 6}};
    auto draft = [](SpeakerCorrectionTarget t, std::string original, std::string text, bool removed) {
        return TranscriptReadingDraft{UUID(), std::move(t), std::move(original), std::move(text), removed};
    };
    EXPECT_EQ(TranscriptReadingEdit::command({draft(target, "Hello there", "  Hello there\n", false)}), std::nullopt);
    EXPECT_EQ(TranscriptReadingEdit::command({}), std::nullopt);
    const auto command = TranscriptReadingEdit::command({
        draft(target, "Hello", " Hi there \n", false),
        draft(other, "Bye", "Bye", true),
        draft(target, "Same", "Same", false),
        draft(other, "Gone", " \t\n", false),
    });
    ASSERT_TRUE(command);
    EXPECT_EQ(*command, C::reviseText({TranscriptTextChange::replace(target, "Hi there"), TranscriptTextChange::omit(other),
                                       TranscriptTextChange::omit(other)}));
    EXPECT_EQ(command->payloadJSON().find("\"version\":3") != std::string::npos, true);
}

}  // namespace
}  // namespace tolvane
