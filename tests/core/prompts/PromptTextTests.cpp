#include "core/foundation/AppPaths.hpp"
#include "core/prompts/MeetingAIOutputLanguagePolicy.hpp"
#include "core/prompts/PromptDiffService.hpp"
#include "core/prompts/PromptSystemPromptAssembler.hpp"
#include "platform/preferences/PreferencesDomain.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

using Kind = PromptDiffLineKind;
using Segment = PromptDiffWordSegment;

TEST(PromptDiff, LinesPairRemovalsWithFollowingAdditions) {
    const auto diff = PromptDiffService::diffLines("Title\nKeep this\nold words here\ngone\nEnd",
                                                   "Title\nKeep this\nnew words here\nEnd\nextra");
    std::vector<Kind> kinds;
    for (const auto& line : diff.lines) kinds.push_back(line.kind);
    EXPECT_EQ(kinds, (std::vector<Kind>{Kind::unchanged, Kind::unchanged, Kind::modified, Kind::removed,
                                        Kind::unchanged, Kind::added}));
    const auto& modified = diff.lines[2];
    EXPECT_EQ(modified.oldLineNumber, 3);
    EXPECT_EQ(modified.newLineNumber, 3);
    EXPECT_EQ(modified.segments, (std::vector<Segment>{{Segment::Kind::removed, "old"},
                                                       {Segment::Kind::added, "new"},
                                                       {Segment::Kind::unchanged, " words here"}}));
    EXPECT_EQ(diff.lines[3].oldLineNumber, 4);
    EXPECT_FALSE(diff.lines[3].newLineNumber);
    EXPECT_EQ(diff.lines[5].newLineNumber, 5);
    EXPECT_FALSE(diff.lines[5].oldText);

    EXPECT_TRUE(PromptDiffService::diffLines("", "").lines.empty());
    EXPECT_EQ(PromptDiffService::diffLines("", "a\n").lines.size(), 2u);
}

TEST(PromptDiff, SettingsAndOverrideChangesInFieldOrder) {
    using Field = PromptInferenceSettings::Field;
    PromptVersion from;
    from.content = "Same";
    PromptVersion to = from;
    EXPECT_FALSE(PromptDiffService::diff(from, to).hasChanges());

    // An effort without thinking is no setting at all.
    from.inferenceSettings = PromptInferenceSettings{};
    from.inferenceSettings->reasoningEffort = PromptInferenceSettings::ReasoningEffort::high;
    EXPECT_FALSE(PromptDiffService::diff(from, to).hasChanges());

    to.inferenceSettings = PromptInferenceSettings{};
    to.inferenceSettings->maxTokens = 500;
    to.inferenceSettings->temperature = 0.5;
    to.inferenceSettings->thinkingMode = PromptInferenceSettings::ThinkingMode::enabled;
    to.modelOverride = "m";
    const auto diff = PromptDiffService::diff(from, to);
    ASSERT_EQ(diff.inferenceSettings.size(), 3u);
    EXPECT_EQ(diff.inferenceSettings[0],
              (PromptInferenceSettingChange{Field::temperature, std::nullopt, PromptInferenceSettingValue(0.5)}));
    EXPECT_EQ(diff.inferenceSettings[1].field, Field::maxTokens);
    EXPECT_EQ(diff.inferenceSettings[2],
              (PromptInferenceSettingChange{Field::thinkingMode,
                                            PromptInferenceSettingValue(PromptInferenceSettings::ThinkingMode::providerDefault),
                                            PromptInferenceSettingValue(PromptInferenceSettings::ThinkingMode::enabled)}));
    EXPECT_EQ(diff.modelOverride, (PromptDiffValueChange{std::nullopt, "m"}));
    EXPECT_TRUE(diff.hasChanges());
}

TEST(PromptAssembly, FillsPlaceholdersOnceAndAppendsSectionsInOrder) {
    const auto english = MeetingAIOutputLanguagePolicy::language("en").assemblyInstruction();
    PromptSystemPromptAssembler::Request request;
    request.promptContent = "Notes: {{USER_NOTES}}\nText: {{TRANSCRIPT}}";
    request.includeMeetingNotes = true;
    request.userNotes = "  mention {{TRANSCRIPT}}\n";
    request.transcript = "hello {{USER_NOTES}}";
    request.extraInstructions = "  be brief ";
    request.outputLanguagePolicy = MeetingAIOutputLanguagePolicy::language("en");
    auto assembly = PromptSystemPromptAssembler::assembleDetailed(request);
    EXPECT_EQ(assembly.systemPrompt, "Notes: mention {{TRANSCRIPT}}\nText: hello {{USER_NOTES}}\n\n"
                                     "Additional instructions:\nbe brief\n\n" + english);
    EXPECT_EQ(assembly.effectiveUserNotes, "mention {{TRANSCRIPT}}");

    // Without a notes placeholder the notes follow the body; switched off or
    // blank they are left out.
    request.promptContent = "Summarise.";
    request.extraInstructions = " ";
    request.userNotes = std::string(9000, 'n');
    assembly = PromptSystemPromptAssembler::assembleDetailed(request);
    EXPECT_EQ(assembly.systemPrompt, "Summarise.\n\nMeeting notes:\n" + std::string(8000, 'n') + "\n\n" + english);
    request.includeMeetingNotes = false;
    EXPECT_EQ(PromptSystemPromptAssembler::assembleDetailed(request),
              (PromptSystemPromptAssembler::Assembly{"Summarise.\n\n" + english, std::nullopt}));
}

TEST(MeetingAIOutputLanguage, AssemblyInstructionNamesTheLanguage) {
    EXPECT_EQ(MeetingAIOutputLanguagePolicy::language("de").assemblyInstruction(),
              "Write the result, including headings, in German. Preserve names and necessary technical terms. If "
              "additional instructions explicitly specify an output language, follow that instead.");
    EXPECT_EQ(MeetingAIOutputLanguagePolicy::language("xx").assemblyInstruction().substr(0, 44),
              "Write the result, including headings, in xx.");
    EXPECT_EQ(MeetingAIOutputLanguagePolicy::followTranscript().assemblyInstruction().substr(0, 90),
              "Write the result, including headings, in the predominant language of the transcript. Deter");
}

TEST(MeetingAIOutputLanguage, StoredPolicyReadsLeniently) {
    testing::TempState state;
    platform::PreferencesDomain domain = AppPaths::sharedAppDefaults();
    EXPECT_EQ(MeetingAIOutputLanguagePolicy::current(domain), MeetingAIOutputLanguagePolicy::followTranscript());
    domain.set("meetingAIOutputLanguagePolicy", " KO ");
    EXPECT_EQ(MeetingAIOutputLanguagePolicy::current(domain), MeetingAIOutputLanguagePolicy::language("ko"));
    domain.set("meetingAIOutputLanguagePolicy", "pt_BR");
    EXPECT_EQ(MeetingAIOutputLanguagePolicy::current(domain), MeetingAIOutputLanguagePolicy::language("pt"));
    domain.set("meetingAIOutputLanguagePolicy", "klingon");
    EXPECT_EQ(MeetingAIOutputLanguagePolicy::current(domain), MeetingAIOutputLanguagePolicy::followTranscript());
    domain.set("meetingAIOutputLanguagePolicy", std::int64_t{5});
    EXPECT_EQ(MeetingAIOutputLanguagePolicy::current(domain), MeetingAIOutputLanguagePolicy::followTranscript());
}

}  // namespace
}  // namespace tolvane
