// Record lookup by id, prefix or name against real databases.

#include "cli/services/CLIRecordLookup.hpp"
#include "core/dictation/DictationRepository.hpp"
#include "core/prompts/PromptEditingService.hpp"
#include "core/prompts/PromptRepository.hpp"
#include "core/database/Database.hpp"
#include "core/store/DatabaseManager.hpp"
#include "core/transcription/TranscriptionRepository.hpp"
#include "platform/text/Text.hpp"
#include "tests/core/store/StoreTestSupport.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

using testing::TempState;

UUID uuid(std::string_view text) { return *UUID::fromString(text); }

Transcription makeTranscription(std::string_view id, std::string name,
                                Transcription::SourceType type = Transcription::SourceType::file) {
    Transcription t;
    t.id = uuid(id);
    t.fileName = std::move(name);
    t.sourceType = type;
    t.status = Transcription::TranscriptionStatus::completed;
    return t;
}

std::string lookupMessage(const std::function<void()>& body) {
    try {
        body();
    } catch (const CLILookupError& error) {
        return error.description();
    }
    return "<found>";
}

class LookupTest : public ::testing::Test {
protected:
    TempState state;
    DatabaseManager manager{tolvane::testing::migratedLibraryAt(state.root() / "tolvane.db")};
    TranscriptionRepository transcriptions{manager.dbQueue()};
    DictationRepository dictations{manager.dbQueue()};
};

TEST_F(LookupTest, TranscriptionsByIdPrefixAndName) {
    transcriptions.save(makeTranscription("3F2A9C10-B7AA-4000-8000-000000000001", "ABC"));
    transcriptions.save(makeTranscription("3F2A0000-0000-4000-8000-000000000002", "Weekly.m4a"));
    transcriptions.save(makeTranscription("77770000-0000-4000-8000-000000000003", "twin"));
    transcriptions.save(makeTranscription("88880000-0000-4000-8000-000000000004", "TWIN"));

    const auto find = [&](std::string_view ref) { return findTranscription(ref, transcriptions).fileName; };
    EXPECT_EQ(find(" 3F2A9C10 "), "ABC");
    EXPECT_EQ(find("3f2a9c10b7"), "ABC");
    EXPECT_EQ(find("3f2a9c10-b7aa-4000-8000-000000000001"), "ABC");
    EXPECT_EQ(find("abc"), "ABC");
    EXPECT_EQ(find("weekly.M4A"), "Weekly.m4a");

    const struct {
        const char* reference;
        const char* message;
    } failures[] = {
        {"3f2a", "Multiple transcriptions match '3f2a'. Be more specific."},
        {"Twin", "Multiple transcriptions named 'Twin'. Use ID instead."},
        {"9999", "No transcription matching '9999'"},
        {"  ab1 ", "UUID prefixes must be at least 4 characters."},
        {"\xEF\xBC\x91\xEF\xBC\xA1-", "UUID prefixes must be at least 4 characters."},
        {"xyz", "No transcription matching 'xyz'"},
        {"  \n", "ID must not be empty."},
        {"00000000-0000-4000-8000-000000000000", "No transcription matching '00000000-0000-4000-8000-000000000000'"},
    };
    for (const auto& f : failures) {
        EXPECT_EQ(lookupMessage([&] { (void)findTranscription(f.reference, transcriptions); }), f.message)
            << f.reference;
    }
}

TEST(LookupPrefixRule, GraphemesAndFullWidthDigits) {
    EXPECT_TRUE(looksLikeUUIDPrefix("\xEF\xBC\x93\xEF\xBD\x86\xEF\xBC\x92\xEF\xBD\x81"));  // full-width 3f2a
    EXPECT_FALSE(looksLikeUUIDPrefix("abc"));
    EXPECT_FALSE(looksLikeUUIDPrefix("abce\xCC\x81"));  // the last character is é
    EXPECT_FALSE(shortUUIDPrefixErrorIfApplicable("ae\xCC\x81"));
    EXPECT_TRUE(shortUUIDPrefixErrorIfApplicable("a-f"));
    EXPECT_FALSE(shortUUIDPrefixErrorIfApplicable("abcd"));
}

TEST_F(LookupTest, MeetingsOnlyMatchMeetings) {
    transcriptions.save(makeTranscription("AAAA0000-0000-4000-8000-000000000001", "file"));
    transcriptions.save(
        makeTranscription("AAAA1111-0000-4000-8000-000000000002", "Standup", Transcription::SourceType::meeting));
    EXPECT_EQ(findMeeting("aaaa", transcriptions).fileName, "Standup");
    EXPECT_EQ(findMeeting("standup", transcriptions).fileName, "Standup");
    EXPECT_EQ(lookupMessage([&] { (void)findMeeting("AAAA0000-0000-4000-8000-000000000001", transcriptions); }),
              "No meeting matching 'AAAA0000-0000-4000-8000-000000000001'");
}

TEST_F(LookupTest, DictationsByPrefixWithDashesInPlace) {
    for (const auto* id : {"3F2A9C10-B7AA-4000-8000-000000000001", "3F2A9C10-C000-4000-8000-000000000002"}) {
        Dictation d;
        d.id = uuid(id);
        d.rawTranscript = "text";
        dictations.save(d);
    }
    EXPECT_EQ(findDictation("3f2a9c10-b7", dictations).id, uuid("3F2A9C10-B7AA-4000-8000-000000000001"));
    EXPECT_EQ(lookupMessage([&] { (void)findDictation("3f2a9c10b7", dictations); }),
              "No dictation matching '3f2a9c10b7'");
    EXPECT_EQ(lookupMessage([&] { (void)findDictation("3F2A", dictations); }),
              "Multiple dictations match '3F2A'. Be more specific.");
    EXPECT_EQ(lookupMessage([&] { (void)findDictation("abc", dictations); }),
              "UUID prefixes must be at least 4 characters.");
    EXPECT_EQ(lookupMessage([&] { (void)findDictation("notes", dictations); }), "No dictation matching 'notes'");
}

TEST_F(LookupTest, PromptsByPrefixAndWholeNameWithinCategory) {
    PromptRepository repo(manager.dbQueue());
    const auto all = repo.fetchAll();
    ASSERT_FALSE(all.empty());
    const Prompt& first = all.front();
    EXPECT_EQ(findPrompt(first.id.uuidString(), repo).id, first.id);
    EXPECT_EQ(findPrompt("  " + platform::uppercased(first.name) + " ", repo).id, first.id);
    const auto other = first.category == Prompt::Category::result ? Prompt::Category::transform : Prompt::Category::result;
    EXPECT_EQ(lookupMessage([&] { (void)findPrompt(first.name, repo, other); }),
              "No prompt matching '" + first.name + "'");
    EXPECT_EQ(lookupMessage([&] { (void)findPrompt(first.id.uuidString(), repo, std::nullopt,
                                                   std::vector<Prompt::Category>{other}); }),
              "No prompt matching '" + first.id.uuidString() + "'");
    // A soft-deleted prompt is not found, not even by its full id.
    const auto victim = all.back();
    ASSERT_TRUE(PromptEditingService(manager.dbQueue()).softDelete(victim.id));
    EXPECT_EQ(lookupMessage([&] { (void)findPrompt(victim.id.uuidString(), repo); }),
              "No prompt matching '" + victim.id.uuidString() + "'");
}

}  // namespace
}  // namespace tolvane
