#include "core/meetings/MeetingRecordingLockFile.hpp"
#include "core/meetings/MeetingStartContext.hpp"
#include "core/telemetry/TelemetryVocabulary.hpp"
#include "base/JSONEncoder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tolvane {
namespace {

using Context = MeetingStartContext;
using Application = MeetingStartContext::FrontmostApplication;
using Kind = MeetingStartContextDecodingError::Kind;

std::string compactSortedStartContext(const Context& context) {
    return JSONEncoder({.pretty = false, .sortedKeys = true}).encode(context.toJSON());
}

std::optional<Kind> startContextFailure(const std::string& text) {
    try {
        (void)Context::fromJSON(nlohmann::json::parse(text));
    } catch (const MeetingStartContextDecodingError& error) {
        return error.kind();
    }
    return std::nullopt;
}

TEST(MeetingStartContextTests, ApplicationIsNormalisedOnlyByItsConstructor) {
    const Application app(" Com.Example.App\n", "  ");
    EXPECT_EQ(app.bundleIdentifier, "com.example.app");
    EXPECT_EQ(app.localizedName, std::nullopt);
    const Context context{.triggerKind = Context::TriggerKind::manual,
                          .frontmostApplication = app,
                          .sourceMode = MeetingAudioSourceMode::microphoneAndSystem};
    EXPECT_EQ(compactSortedStartContext(context),
              R"({"frontmostApplication":{"bundleIdentifier":"com.example.app"},"sourceMode":"microphone_and_system",)"
              R"("triggerKind":"manual"})");
    EXPECT_EQ(Application(std::nullopt, "\t Zoom Meetings \n").localizedName, "Zoom Meetings");

    // Blank texts give a present, empty application, written {} and read back equal.
    auto empty = context;
    empty.frontmostApplication = Application(" ", "\n");
    EXPECT_EQ(empty.toJSON()["frontmostApplication"], nlohmann::json::object());
    EXPECT_EQ(Context::fromJSON(empty.toJSON()), empty);
    auto absent = context;
    absent.frontmostApplication.reset();
    EXPECT_NE(empty, absent);

    // Reading keeps the stored form: upper-case letters and blanks survive.
    const auto stored = Context::fromJSON(nlohmann::json::parse(
        R"({"triggerKind":"hotkey","sourceMode":"system_only","frontmostApplication":{"bundleIdentifier":" Com.X"}})"));
    EXPECT_EQ(stored.frontmostApplication->bundleIdentifier, " Com.X");
    auto lower = stored;
    lower.frontmostApplication->bundleIdentifier = " com.x";
    EXPECT_NE(stored, lower);
}

TEST(MeetingStartContextTests, DecodingRules) {
    const auto decoded = Context::fromJSON(nlohmann::json::parse(
        R"({"triggerKind":"calendar_auto_start","sourceMode":"microphone_only","frontmostApplication":null,"x":1})"));
    EXPECT_EQ(decoded.triggerKind, Context::TriggerKind::calendarAutoStart);
    EXPECT_EQ(decoded.frontmostApplication, std::nullopt);
    EXPECT_EQ(compactSortedStartContext(decoded), R"({"sourceMode":"microphone_only","triggerKind":"calendar_auto_start"})");

    const struct {
        const char* json;
        std::optional<Kind> failure;
    } cases[] = {
        {R"({"triggerKind":"Hotkey","sourceMode":"system_only"})", Kind::dataCorrupted},
        {R"({"triggerKind":"calendarAutoStart","sourceMode":"system_only"})", Kind::dataCorrupted},
        {R"({"triggerKind":"manual","sourceMode":"microphoneOnly"})", Kind::dataCorrupted},
        {R"({"triggerKind":"manual"})", Kind::keyNotFound},
        {R"({"triggerKind":null,"sourceMode":"system_only"})", Kind::valueNotFound},
        {R"({"triggerKind":1,"sourceMode":"system_only"})", Kind::typeMismatch},
        {R"({"triggerKind":"manual","sourceMode":"system_only","frontmostApplication":"Zoom"})", Kind::typeMismatch},
        {R"({"triggerKind":"manual","sourceMode":"system_only","frontmostApplication":{"localizedName":7}})",
         Kind::typeMismatch},
        {R"([])", Kind::typeMismatch},
        {R"({"triggerKind":"manual","sourceMode":"system_only","frontmostApplication":{"localizedName":null}})",
         std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(startContextFailure(c.json), c.failure) << c.json;
    EXPECT_EQ(Context::decodeLeniently(nlohmann::json::parse(cases[0].json)), std::nullopt);
}

TEST(MeetingStartContextTests, EqualityIsCanonicalAndTriggersMapCaseForCase) {
    Context composed{.triggerKind = Context::TriggerKind::manual,
                     .frontmostApplication = Application(std::nullopt, "Caf\u00E9"),
                     .sourceMode = MeetingAudioSourceMode::microphoneAndSystem};
    auto decomposed = composed;
    decomposed.frontmostApplication->localizedName = "Cafe\u0301";
    EXPECT_EQ(composed, decomposed);
    decomposed.sourceMode = MeetingAudioSourceMode::systemOnly;
    EXPECT_NE(composed, decomposed);

    ASSERT_EQ(allCases<Context::TriggerKind>.size(), allCases<TelemetryMeetingRecordingTrigger>.size());
    for (std::size_t i = 0; i < allCases<Context::TriggerKind>.size(); ++i) {
        const auto trigger = allCases<TelemetryMeetingRecordingTrigger>[i];
        EXPECT_EQ(Context::triggerKindFor(trigger), allCases<Context::TriggerKind>[i]);
        EXPECT_EQ(rawValue(Context::triggerKindFor(trigger)), rawValue(trigger));
    }
}

TEST(MeetingStartContextTests, RecordingLockCarriesItTyped) {
    MeetingRecordingLockFile lock;
    lock.sessionId = UUID();
    lock.startedAt = *Date::fromISO8601("2025-03-14T09:26:53Z");
    lock.pid = 12;
    lock.displayName = "Meeting";
    lock.startContext = Context{.triggerKind = Context::TriggerKind::hotkey,
                                .frontmostApplication = Application("Us.Zoom", "Zoom"),
                                .sourceMode = MeetingAudioSourceMode::microphoneOnly};
    const auto text = lock.encoded();
    EXPECT_NE(text.find("\"startContext\" : {\n    \"frontmostApplication\" : {\n      \"bundleIdentifier\" : \"us.zoom\""),
              std::string::npos)
        << text;
    EXPECT_EQ(MeetingRecordingLockFile::decode(text), lock);

    // A context that does not decode is dropped; the lock still reads.
    auto damaged = nlohmann::json::parse(text);
    damaged["startContext"]["triggerKind"] = "Manual";
    const auto read = MeetingRecordingLockFile::decode(damaged.dump());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->startContext, std::nullopt);
}

}  // namespace
}  // namespace tolvane
