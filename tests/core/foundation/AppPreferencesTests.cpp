#include "core/foundation/AppFeatures.hpp"
#include "core/foundation/AppPaths.hpp"
#include "core/foundation/AppPreferences.hpp"
#include "core/foundation/AppRuntimePreferences.hpp"
#include "core/foundation/PreferenceValueTypes.hpp"

#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

using Prefs = UserDefaultsAppRuntimePreferences;

// The domain must be opened after TempState has pointed XDG_CONFIG_HOME at
// its folder, so the fixture builds it in this order.
class Fixture : public ::testing::Test {
protected:
    testing::TempState state;
    platform::PreferencesDomain domain = AppPaths::sharedAppDefaults();
    Prefs prefs{domain};
};

using RuntimePreferences = Fixture;

TEST_F(RuntimePreferences, EmptyDomainReadsTheDefaults) {
    EXPECT_EQ(prefs.processingMode(), DictationProcessingMode::raw);
    EXPECT_EQ(prefs.dictationInsertionStyle(), DictationInsertionStyle::sentence);
    EXPECT_EQ(prefs.dictationPreviewTextSize(), DictationPreviewTextSize::medium);
    EXPECT_EQ(prefs.dictationUndoCountdown(), DictationUndoCountdown::fiveSeconds);
    EXPECT_EQ(prefs.youtubeAudioQuality(), YouTubeAudioQuality::m4a);
    EXPECT_EQ(prefs.transcriptAIContextMode(), TranscriptAIContextMode::richTranscript);
    EXPECT_EQ(prefs.meetingAudioSourceMode(), MeetingAudioSourceMode::microphoneAndSystem);
    EXPECT_FALSE(prefs.selectedMicrophoneDeviceUID());
    EXPECT_TRUE(prefs.voiceReturnTriggers().empty());
    EXPECT_FALSE(prefs.voiceReturnTrigger());
    // Strict Booleans at their table defaults.
    EXPECT_TRUE(prefs.spokenPunctuationEnabled());
    EXPECT_TRUE(prefs.removeUmFiller());
    EXPECT_TRUE(prefs.shouldSaveAudioRecordings());
    EXPECT_TRUE(prefs.shouldSaveDictationHistory());
    EXPECT_TRUE(prefs.shouldSaveTranscriptionAudio());
    EXPECT_TRUE(prefs.shouldAutoGenerateMeetingTitles());
    EXPECT_TRUE(prefs.shouldDiarize());
    EXPECT_TRUE(prefs.shouldDiarizeMeetings());
    EXPECT_TRUE(prefs.meetingLiveTranscriptionEnabled());
    EXPECT_TRUE(prefs.shouldShowMeetingRecordingPill());
    EXPECT_TRUE(prefs.openAppAfterMeetingEnd());
    EXPECT_TRUE(prefs.notifyOnMeetingEnd());
    EXPECT_TRUE(prefs.escapeCancelsDictation());
    EXPECT_TRUE(prefs.showLiveDictationPreview());
    EXPECT_FALSE(prefs.aiFormatterEnabled());
    EXPECT_FALSE(prefs.startMeetingsMuted());
    EXPECT_FALSE(prefs.pauseMediaDuringDictation());
    EXPECT_FALSE(prefs.playDictationCaptureSounds());
    EXPECT_FALSE(prefs.preserveDiscardedDictations());
    EXPECT_FALSE(prefs.instantDictationEnabled());
    EXPECT_FALSE(prefs.shouldKeepDictationOnClipboard());
    EXPECT_FALSE(prefs.hasCompletedFirstDictation());
    EXPECT_FALSE(Prefs::meetingURLControlEnabled(domain));
    EXPECT_FALSE(Prefs::voiceprintConsentAcknowledgedAt(domain));

    // Only the retention read writes: exactly its three keys.
    EXPECT_TRUE(domain.keys().empty());
    EXPECT_EQ(prefs.meetingAudioRetention(), MeetingAudioRetention::keepForever());
    EXPECT_EQ(domain.keys(), (std::vector<std::string>{"meetingAudioRetention", "meetingAudioRetentionDeleteAfterDays",
                                                       "saveMeetingAudio"}));
    EXPECT_EQ(domain.stringValue("meetingAudioRetention"), "keep_forever");
    EXPECT_EQ(domain.integerValue("meetingAudioRetentionDeleteAfterDays"), 30);
    EXPECT_EQ(domain.boolValue("saveMeetingAudio"), true);
}

TEST_F(RuntimePreferences, StrictAndLenientBooleans) {
    domain.set("saveAudioRecordings", "true");
    domain.set("startMeetingsMuted", "true");
    domain.set("keepDictationOnClipboard", "true");
    domain.set("hasCompletedFirstDictation", 1);
    EXPECT_TRUE(prefs.shouldSaveAudioRecordings());  // default, the string does not count
    EXPECT_FALSE(prefs.startMeetingsMuted());        // default, the string does not count
    EXPECT_TRUE(prefs.shouldKeepDictationOnClipboard());
    EXPECT_TRUE(prefs.hasCompletedFirstDictation());
    domain.set("startMeetingsMuted", true);
    EXPECT_TRUE(prefs.startMeetingsMuted());
}

TEST_F(RuntimePreferences, EnumerationsMatchRawValuesExactly) {
    domain.set("dictationInsertionStyle", "inline");
    domain.set("youtubeAudioQuality", "Best_Available");
    domain.set("transcriptAIContextMode", "plain_transcript");
    domain.set("meetingAudioSourceMode", "system_only");
    domain.set("processingMode", 1);
    EXPECT_EQ(prefs.dictationInsertionStyle(), DictationInsertionStyle::inline_);
    EXPECT_EQ(prefs.youtubeAudioQuality(), YouTubeAudioQuality::m4a);
    EXPECT_EQ(prefs.transcriptAIContextMode(), TranscriptAIContextMode::plainTranscript);
    EXPECT_EQ(prefs.meetingAudioSourceMode(), MeetingAudioSourceMode::systemOnly);
    EXPECT_EQ(prefs.processingMode(), DictationProcessingMode::raw);
    domain.set("appearanceMode", "Dark");
    EXPECT_EQ(AppPreferences::appearanceMode(domain), AppAppearanceMode::system);
    domain.set("appearanceMode", "dark");
    EXPECT_EQ(AppPreferences::appearanceMode(domain), AppAppearanceMode::dark);
}

TEST_F(RuntimePreferences, LegacySaveMeetingAudioFalseMigratesToDeleteImmediately) {
    domain.set("saveMeetingAudio", false);
    EXPECT_FALSE(prefs.shouldSaveMeetingAudio());
    EXPECT_EQ(domain.stringValue("meetingAudioRetention"), "delete_immediately");
    EXPECT_EQ(domain.integerValue("meetingAudioRetentionDeleteAfterDays"), 30);
    EXPECT_EQ(domain.boolValue("saveMeetingAudio"), false);
}

TEST_F(RuntimePreferences, UnrecognisedRetentionLetterCaseIsOverwrittenByTheMigration) {
    domain.set("meetingAudioRetention", "Delete_Immediately");
    EXPECT_EQ(Prefs::meetingAudioRetention(domain, false), MeetingAudioRetention::keepForever());
    EXPECT_EQ(domain.stringValue("meetingAudioRetention"), "Delete_Immediately");  // not persisted
    EXPECT_EQ(prefs.meetingAudioRetention(), MeetingAudioRetention::keepForever());
    EXPECT_EQ(domain.stringValue("meetingAudioRetention"), "keep_forever");
}

TEST_F(RuntimePreferences, DeleteAfterDaysReadsTheClampedDayCount) {
    domain.set("meetingAudioRetention", "delete_after_days");
    for (const auto& stored : {platform::PreferenceValue(0), platform::PreferenceValue(400),
                               platform::PreferenceValue("7")}) {
        domain.set("meetingAudioRetentionDeleteAfterDays", stored);
        EXPECT_EQ(prefs.meetingAudioRetention().deleteAfterDays(), 30);
    }
    domain.set("meetingAudioRetentionDeleteAfterDays", 7);
    EXPECT_EQ(prefs.meetingAudioRetention(), MeetingAudioRetention::deleteAfter(7));
}

TEST_F(RuntimePreferences, SavingRetentionKeepsAnExistingDayCountAndClampsNewOnes) {
    domain.set("meetingAudioRetentionDeleteAfterDays", 7);
    Prefs::saveMeetingAudioRetention(MeetingAudioRetention::keepForever(), domain);
    EXPECT_EQ(domain.integerValue("meetingAudioRetentionDeleteAfterDays"), 7);
    EXPECT_EQ(domain.boolValue("saveMeetingAudio"), true);
    Prefs::saveMeetingAudioRetention(MeetingAudioRetention::deleteAfter(500), domain);
    EXPECT_EQ(domain.stringValue("meetingAudioRetention"), "delete_after_days");
    EXPECT_EQ(domain.integerValue("meetingAudioRetentionDeleteAfterDays"), 30);
}

TEST_F(RuntimePreferences, VoiceReturnPhrases) {
    domain.set("voiceReturnTriggers", platform::PreferenceArray{"  Send it ", "send IT", "", "next line"});
    EXPECT_TRUE(prefs.voiceReturnTriggers().empty());  // voice return off
    EXPECT_FALSE(prefs.voiceReturnTrigger());

    domain.set("voiceReturnEnabled", "yes");  // lenient
    EXPECT_EQ(prefs.voiceReturnTriggers(), (std::vector<std::string>{"Send it", "next line"}));
    EXPECT_EQ(prefs.voiceReturnTrigger(), "Send it");

    domain.set("voiceReturnTriggers", platform::PreferenceArray{});
    domain.set("voiceReturnTrigger", " over ");
    EXPECT_EQ(prefs.voiceReturnTriggers(), (std::vector<std::string>{"over"}));
    domain.remove("voiceReturnTrigger");
    EXPECT_EQ(prefs.voiceReturnTriggers(), (std::vector<std::string>{"press return"}));
}

TEST_F(RuntimePreferences, MicrophoneUIDIsTrimmed) {
    domain.set("selectedMicrophoneDeviceUID", "   ");
    EXPECT_FALSE(prefs.selectedMicrophoneDeviceUID());
    domain.set("selectedMicrophoneDeviceUID", " usb-mic-1\n");
    EXPECT_EQ(prefs.selectedMicrophoneDeviceUID(), "usb-mic-1");
}

TEST_F(RuntimePreferences, MarkFirstDictationCompletedOnlyOnce) {
    EXPECT_TRUE(prefs.markFirstDictationCompleted());
    EXPECT_FALSE(prefs.markFirstDictationCompleted());
    EXPECT_EQ(domain.boolValue("hasCompletedFirstDictation"), true);
}

TEST_F(RuntimePreferences, HiddenMenuBarTransforms) {
    const UUID a = *UUID::fromString("00000000-0000-4000-8000-0000000000AA");
    const UUID b = *UUID::fromString("00000000-0000-4000-8000-0000000000bb");
    domain.set("hiddenMenuBarTransformIDs",
               platform::PreferenceArray{"not-a-uuid", "00000000-0000-4000-8000-0000000000bb"});
    EXPECT_EQ(Prefs::hiddenMenuBarTransformIDs(domain), (std::set<UUID>{b}));
    EXPECT_FALSE(Prefs::isTransformVisibleInMenuBar(b, domain));

    Prefs::setTransformVisibleInMenuBar(a, true, domain);  // not hidden: only the clean-up
    EXPECT_EQ(domain.stringArrayValue("hiddenMenuBarTransformIDs"),
              (std::vector<std::string>{"00000000-0000-4000-8000-0000000000BB"}));
    Prefs::setTransformVisibleInMenuBar(a, false, domain);
    EXPECT_EQ(domain.stringArrayValue("hiddenMenuBarTransformIDs"),
              (std::vector<std::string>{"00000000-0000-4000-8000-0000000000AA",
                                        "00000000-0000-4000-8000-0000000000BB"}));
}

TEST_F(RuntimePreferences, RememberSpeakersStaysOffWhileVoiceProfilesAreUnavailable) {
    domain.set("rememberSpeakers", true);
    EXPECT_FALSE(Prefs::rememberSpeakersEnabled(domain, {"--enable-voice-profiles"}));
}

TEST_F(RuntimePreferences, AppLevelKeysAndCalendarSkips) {
    EXPECT_FALSE(AppPreferences::isMenuBarOnlyModeEnabled(domain));
    EXPECT_TRUE(AppPreferences::isMenuBarIconVisible(domain));
    EXPECT_TRUE(AppPreferences::isTelemetryEnabled(domain));
    domain.set("telemetryEnabled", "false");
    EXPECT_TRUE(AppPreferences::isTelemetryEnabled(domain));
    domain.set("telemetryEnabled", false);
    EXPECT_FALSE(AppPreferences::isTelemetryEnabled(domain));

    domain.set("CalendarAutoStart.skippedEvents", platform::PreferenceArray{"e1", "e2", "e1"});
    domain.set("CalendarAutoStart.skippedOccurrences", platform::PreferenceArray{"o1", 3});
    EXPECT_EQ(CalendarAutoStartPreferences::skippedEvents(domain), (std::set<std::string>{"e1", "e2"}));
    EXPECT_TRUE(CalendarAutoStartPreferences::skippedOccurrences(domain).empty());
}

TEST_F(RuntimePreferences, ChangesByAnotherHandleAreSeenAtTheNextRead) {
    auto other = AppPaths::sharedAppDefaults();
    EXPECT_TRUE(prefs.shouldDiarize());
    other.set("speakerDiarization", false);
    EXPECT_FALSE(prefs.shouldDiarize());
}

// ---------------------------------------------------------------- value types

TEST(MeetingAudioRetentionTest, ParsesConfigurationValues) {
    using R = MeetingAudioRetention;
    struct Case {
        const char* text;
        std::optional<R> expected;
    };
    const Case cases[] = {
        {"  KEEP  ", R::keepForever()},
        {"forever", R::keepForever()},
        {"On", R::keepForever()},
        {"DELETE_IMMEDIATELY", R::deleteImmediately()},
        {"after transcription", R::deleteImmediately()},
        {"off", R::deleteImmediately()},
        {"immediately", std::nullopt},
        {"delete-after-14-days", R::deleteAfter(14)},
        {"delete after 14 days", R::deleteAfter(14)},
        {"delete_after_14_days", R::deleteAfter(14)},
        {"after-3-days", R::deleteAfter(3)},
        {"1-day", R::deleteAfter(1)},
        {"7d", R::deleteAfter(7)},
        {"delete-after-7d", R::deleteAfter(7)},
        {"+5", R::deleteAfter(5)},
        {"365", R::deleteAfter(365)},
        {"0", std::nullopt},
        {"-3", std::nullopt},
        {"366", std::nullopt},
        {"d", std::nullopt},
        {"delete_after_days", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"seven", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(R::parseConfigurationValue(c.text), c.expected) << c.text;
}

TEST(MeetingAudioRetentionTest, DerivedValues) {
    using R = MeetingAudioRetention;
    EXPECT_EQ(R::deleteAfter(1).configurationValue(), "delete-after-1-day");
    EXPECT_EQ(R::deleteAfter(0).configurationValue(), "delete-after-30-days");
    EXPECT_EQ(R::deleteAfter(400).configurationValue(), "delete-after-30-days");
    EXPECT_EQ(R::deleteAfter(365).configurationValue(), "delete-after-365-days");
    EXPECT_EQ(R::keepForever().configurationValue(), "keep-forever");
    EXPECT_EQ(R::make(MeetingAudioRetentionMode::deleteAfterDays, 400), R::deleteAfter(30));
    EXPECT_EQ(R::make(MeetingAudioRetentionMode::keepForever, 9), R::keepForever());
    EXPECT_EQ(R::make(MeetingAudioRetentionMode::deleteImmediately, 9), R::deleteImmediately());
    EXPECT_FALSE(R::deleteImmediately().shouldSaveFreshAudio());
    EXPECT_TRUE(R::deleteAfter(3).automaticallyDeletesAudio());
    EXPECT_FALSE(R::keepForever().automaticallyDeletesAudio());
    EXPECT_EQ(R::deleteImmediately().storageRawValue(), "delete_immediately");
}

TEST(MeetingAudioSourceModeTest, ParsesConfigurationValues) {
    using M = MeetingAudioSourceMode;
    struct Case {
        const char* text;
        std::optional<M> expected;
    };
    const Case cases[] = {
        {"mic+system", M::microphoneAndSystem}, {" Mic & System Audio ", M::microphoneAndSystem},
        {"both", M::microphoneAndSystem},       {"microphone_and_system", M::microphoneAndSystem},
        {"microphone_only", M::microphoneOnly}, {"MIC", M::microphoneOnly},
        {"SYSTEM", M::systemOnly},              {"computer audio", M::systemOnly},
        {"system-only", M::systemOnly},         {"speakers", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseMeetingAudioSourceModeConfigurationValue(c.text), c.expected) << c.text;
}

TEST(PreferenceValueTypesTest, DisplayValues) {
    EXPECT_FALSE(seconds(DictationUndoCountdown::off).has_value());
    EXPECT_EQ(seconds(DictationUndoCountdown::oneSecond), 1.0);
    EXPECT_EQ(displayTitle(MeetingAudioRetentionMode::deleteAfterDays), "Remove after...");
    EXPECT_EQ(ytDlpFormatSelector(YouTubeAudioQuality::m4a), "bestaudio[ext=m4a]/bestaudio/best");
    EXPECT_NE(detailText(YouTubeAudioQuality::bestAvailable).find("\xE2\x80\x94"), std::string_view::npos);
    EXPECT_FALSE(capturesSystemAudio(MeetingAudioSourceMode::microphoneOnly));
}

TEST(VoiceReturnTriggerPhrasesTest, Normalisation) {
    EXPECT_TRUE(VoiceReturnTriggerPhrases::normalized({}).empty());
    EXPECT_EQ(VoiceReturnTriggerPhrases::normalizedOrDefault({" ", "\n"}), (std::vector<std::string>{"press return"}));
    EXPECT_EQ(VoiceReturnTriggerPhrases::normalized({"Go", " go ", "Stop", "GO"}),
              (std::vector<std::string>{"Go", "Stop"}));
}

// ---------------------------------------------------------------- features

TEST_F(RuntimePreferences, FeatureSwitches) {
    using namespace AppFeatures;
    EXPECT_FALSE(isAskWorkspaceAvailable({"--enable-ask-workspace"}));
    EXPECT_FALSE(isShareLinksAvailable({"--enable-share-links"}));
    EXPECT_FALSE(isVoiceProfilesAvailable({"--enable-voice-profiles"}));
    EXPECT_FALSE(isVoiceControlAvailable({}));

    for (bool runtime : {true, false}) {
        EXPECT_FALSE(isInProcessLocalLLMVisible(domain, {}, runtime));
        EXPECT_FALSE(shouldShowInProcessLocalLLMUnavailableExplanation(domain, {}, runtime));
        EXPECT_FALSE(isInProcessLocalLLMProductVisible(domain, {"--enable-local-ai=1", "x--enable-local-ai"}));
    }
    const Arguments withFlag = {"tolvane-cli", "--enable-local-ai"};
    EXPECT_TRUE(isInProcessLocalLLMVisible(domain, withFlag, true));
    EXPECT_FALSE(isInProcessLocalLLMVisible(domain, withFlag, false));
    EXPECT_FALSE(shouldShowInProcessLocalLLMUnavailableExplanation(domain, withFlag, true));
    EXPECT_TRUE(shouldShowInProcessLocalLLMUnavailableExplanation(domain, withFlag, false));

    domain.set("TolvaneEnableInProcessLocalLLM", true);
    EXPECT_TRUE(inProcessLocalLLMDeveloperOverrideEnabled(domain, {}));
    domain.set("TolvaneEnableInProcessLocalLLM", "true");
    EXPECT_FALSE(inProcessLocalLLMDeveloperOverrideEnabled(domain, {}));
}

}  // namespace
}  // namespace tolvane
