// Library pages and text search over a real database: paging edges, filters,
// the summary payload, Unicode matching, corrected transcripts and the
// in-memory page of other repository implementations.

#include "core/database/Database.hpp"
#include "core/store/DatabaseManager.hpp"
#include "core/transcription/SpeakerAttributionProjection.hpp"
#include "core/transcription/TranscriptionRepository.hpp"
#include "core/transcription/UnicodeSearch.hpp"
#include "tests/core/store/StoreTestSupport.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tolvane {
namespace {

using testing::TempState;
using Status = Transcription::TranscriptionStatus;
using SourceType = Transcription::SourceType;

Transcription makeRow(std::string fileName, std::int64_t minute, SourceType sourceType = SourceType::file,
                      Status status = Status::completed) {
    Transcription t;
    t.createdAt = Date::fromMillisecondsSince1970(1'700'000'000'000 + minute * 60'000);
    t.updatedAt = t.createdAt;
    t.fileName = std::move(fileName);
    t.sourceType = sourceType;
    t.status = status;
    return t;
}

TranscriptionLibraryQuery query(std::int64_t limit, std::int64_t offset = 0) {
    TranscriptionLibraryQuery q;
    q.limit = limit;
    q.offset = offset;
    q.includeProcessing = true;
    return q;
}

std::vector<std::string> names(const TranscriptionLibraryPage& page) {
    std::vector<std::string> result;
    for (const auto& item : page.items) result.push_back(item.fileName);
    return result;
}

// Marks every row as text-corrected and resolves it to a fixed text.
class FixedCorrections final : public SpeakerAttributionReading {
public:
    explicit FixedCorrections(std::optional<std::string> text) : text_(std::move(text)) {}
    std::optional<SpeakerAttributionProjection> resolve(const UUID&) override { return std::nullopt; }
    SpeakerAttributionProjection resolve(const Transcription& transcription) override {
        return SpeakerAttributionProjection::uncorrected(transcription);
    }
    SpeakerAttributionProjection resolveWithin(const Transcription& transcription, Database&) override {
        seenWords = transcription.wordTimestamps.has_value();
        auto projection = SpeakerAttributionProjection::uncorrected(transcription);
        projection.correctionsApplied = true;
        projection.attribution.hasTextCorrections = true;
        if (text_) {
            SpeakerEditableSegment segment;
            segment.text = *text_;
            projection.attribution.editableSegments.push_back(std::move(segment));
        }
        return projection;
    }
    bool seenWords = false;

private:
    std::optional<std::string> text_;
};

void markCorrected(Database& db, const UUID& id) {
    const UUID head;
    db.execute("INSERT INTO speaker_corrections (id, transcriptionId, sequence, transcriptFingerprint, operation, "
               "payload, branchState, createdAt) VALUES (?, ?, 1, 'fp', 'editText', '{}', 'current', ?)",
               {head, id, Date()});
    db.execute("INSERT INTO speaker_correction_states (transcriptionId, transcriptFingerprint, headId, revision, "
               "updatedAt) VALUES (?, 'fp', ?, 1, ?)",
               {id, head, Date()});
}

class LibraryTest : public ::testing::Test {
protected:
    TempState state;
    DatabaseManager manager{tolvane::testing::migratedLibraryAt(state.root() / "tolvane.db")};
    TranscriptionRepository repo{manager.dbQueue()};
};

TEST_F(LibraryTest, PagingEdges) {
    for (int i = 0; i < 5; ++i) repo.save(makeRow("r" + std::to_string(i), i));
    struct Case {
        std::int64_t limit, offset;
        std::vector<std::string> items;
        bool hasMore;
    };
    const Case cases[] = {
        {2, 0, {"r4", "r3"}, true},
        {2, 3, {"r1", "r0"}, false},
        {2, -7, {"r4", "r3"}, true},
        {0, 4, {}, true},
        {-1, 5, {}, false},
        {std::numeric_limits<std::int64_t>::max(), 1, {"r3", "r2", "r1", "r0"}, false},
    };
    for (const auto& c : cases) {
        const auto page = repo.fetchLibraryPage(query(c.limit, c.offset));
        EXPECT_EQ(names(page), c.items) << c.limit << "/" << c.offset;
        EXPECT_EQ(page.hasMore, c.hasMore) << c.limit << "/" << c.offset;
    }
}

TEST_F(LibraryTest, FiltersAndSummaryPayload) {
    const UUID typeID;
    manager.dbQueue()->write([&](Database& db) {
        db.execute("INSERT INTO meeting_types (id, name, sortOrder, isArchived, createdAt, updatedAt) "
                   "VALUES (?, 'Standup', 0, 0, ?, ?)",
                   {typeID, Date(), Date()});
    });
    auto typed = makeRow("typed", 1, SourceType::meeting);
    typed.meetingTypeId = typeID;
    auto unclassified = makeRow("unclassified", 2, SourceType::meeting);
    auto processingMeeting = makeRow("processing meeting", 3, SourceType::meeting, Status::processing);
    auto processingFile = makeRow("processing file", 4, SourceType::file, Status::processing);
    auto favorite = makeRow("favorite", 5);
    favorite.isFavorite = true;
    favorite.wordTimestamps = std::vector<WordTimestamp>{{.word = "hi", .startMs = 0, .endMs = 1}};
    for (const auto& t : {typed, unclassified, processingMeeting, processingFile, favorite}) repo.save(t);

    const UUID label;
    manager.dbQueue()->write([&](Database& db) {
        db.execute("INSERT INTO meeting_labels (id, name, createdAt, updatedAt) VALUES (?, 'x', ?, ?)",
                   {label, Date(), Date()});
        db.execute("INSERT INTO transcription_meeting_labels (transcriptionId, labelId) VALUES (?, ?)",
                   {unclassified.id, label});
    });

    auto q = query(50);
    q.includeProcessing = false;
    q.includeProcessingMeetings = true;
    EXPECT_EQ(names(repo.fetchLibraryPage(q)),
              (std::vector<std::string>{"favorite", "processing meeting", "unclassified", "typed"}));
    q = query(50);
    q.meetingTypeIDs = {typeID};
    EXPECT_EQ(names(repo.fetchLibraryPage(q)), std::vector<std::string>{"typed"});
    q = query(50);
    q.unclassifiedMeetingsOnly = true;
    q.sourceType = SourceType::file;
    EXPECT_TRUE(repo.fetchLibraryPage(q).items.empty());
    q = query(50);
    q.meetingLabelIDs = {label, UUID()};
    EXPECT_EQ(names(repo.fetchLibraryPage(q)), std::vector<std::string>{"unclassified"});
    q = query(50);
    q.favoritesOnly = true;
    q.payload = TranscriptionLibraryPayload::summary;
    const auto summary = repo.fetchLibraryPage(q);
    ASSERT_EQ(names(summary), std::vector<std::string>{"favorite"});
    EXPECT_FALSE(summary.items[0].wordTimestamps);
    q.payload = TranscriptionLibraryPayload::full;
    EXPECT_TRUE(repo.fetchLibraryPage(q).items[0].wordTimestamps);
}

TEST_F(LibraryTest, TitleOrderFoldsOnlyAsciiCaseAndBreaksTiesNewestFirst) {
    repo.save(makeRow("beta", 1));
    repo.save(makeRow("Alpha", 2));
    repo.save(makeRow("alpha", 3));
    auto q = query(10);
    q.sortOrder = TranscriptionLibrarySortOrder::titleAscending;
    EXPECT_EQ(names(repo.fetchLibraryPage(q)), (std::vector<std::string>{"alpha", "Alpha", "beta"}));
}

TEST_F(LibraryTest, UnicodeSearchMatchesAcrossCaseAccentsWidthAndScripts) {
    auto resume = makeRow("cv.m4a", 1);
    resume.rawTranscript = "Mon R\xC3\xA9sum\xC3\xA9 est pr\xC3\xAAt";
    auto japanese = makeRow("jp.m4a", 2);
    japanese.cleanTranscript = "\xE4\xBC\x9A\xE8\xAD\xB0\xE3\x81\xAE\xE8\xAD\xB0\xE4\xBA\x8B\xE9\x8C\xB2\xE3\x81\xA7\xE3\x81\x99";
    auto channel = makeRow("video.mp4", 3, SourceType::youtube);
    channel.channelName = "Tolvane Channel";
    auto titled = makeRow("plain.m4a", 4);
    titled.titleOverride = "Quarterly review";
    for (const auto& t : {resume, japanese, channel, titled}) repo.save(t);

    const struct {
        const char* query;
        std::vector<std::string> expected;
    } cases[] = {
        {"resume", {"cv.m4a"}},
        {"R\xC3\x89SUM\xC3\x89", {"cv.m4a"}},
        {"\xEF\xBC\xB2\xEF\xBC\xA5\xEF\xBC\xB3\xEF\xBC\xB5\xEF\xBC\xAD\xEF\xBC\xA5", {"cv.m4a"}},
        {"\xE8\xAD\xB0\xE4\xBA\x8B", {"jp.m4a"}},
        {"channel", {"video.mp4"}},
        {"  quarterly\n", {"plain.m4a"}},
        {"PLAIN", {"plain.m4a"}},
    };
    for (const auto& c : cases) {
        auto q = query(10);
        q.searchText = c.query;
        EXPECT_EQ(names(repo.fetchLibraryPage(q)), c.expected) << c.query;
        EXPECT_EQ(repo.search(c.query, std::nullopt).size(), c.expected.size()) << c.query;
    }
    EXPECT_TRUE(repo.search(" \n ", std::nullopt).empty());
    auto blank = query(10);
    blank.searchText = " \n ";
    EXPECT_EQ(repo.fetchLibraryPage(blank).items.size(), 4u);
}

TEST_F(LibraryTest, SearchPagesStopOneMatchPastTheLimit) {
    for (int matches : {8, 7}) {
        repo.deleteAll();
        for (int i = 0; i < matches; ++i) {
            auto t = makeRow("m" + std::to_string(i), 100 - i);
            t.rawTranscript = "needle";
            repo.save(t);
            repo.save(makeRow("other" + std::to_string(i), 50 - i));
        }
        auto q = query(2, 5);
        q.searchText = "NEEDLE";
        const auto page = repo.fetchLibraryPage(q);
        EXPECT_EQ(names(page), (std::vector<std::string>{"m5", "m6"}));
        EXPECT_EQ(page.hasMore, matches == 8);
        EXPECT_EQ(repo.search("needle", 1).size(), 1u);
        EXPECT_EQ(repo.search("needle", std::nullopt).size(), static_cast<std::size_t>(matches));
    }
}

TEST(LibraryCorrections, CorrectedTextReplacesTheStoredTranscript) {
    TempState state;
    DatabaseManager manager(state.root() / "c.db");
    auto corrections = std::make_shared<FixedCorrections>(std::string("  the corrected words "));
    TranscriptionRepository repo(manager.dbQueue(), nullptr, {.speakerAttribution = corrections, .shareOperations = nullptr, .segmentRebuilder = nullptr});
    auto corrected = makeRow("corrected.m4a", 1);
    corrected.rawTranscript = "original mistake";
    corrected.wordTimestamps = std::vector<WordTimestamp>{{.word = "original", .startMs = 0, .endMs = 1}};
    repo.save(corrected);
    manager.dbQueue()->write([&](Database& db) { markCorrected(db, corrected.id); });

    auto q = query(10);
    q.searchText = "mistake";
    EXPECT_TRUE(repo.fetchLibraryPage(q).items.empty());
    q.searchText = "corrected words";
    q.payload = TranscriptionLibraryPayload::summary;
    const auto page = repo.fetchLibraryPage(q);
    ASSERT_EQ(page.items.size(), 1u);
    EXPECT_EQ(page.effectiveTranscriptTextByID.at(corrected.id), "the corrected words");
    EXPECT_TRUE(corrections->seenWords);  // resolved from the full row
    EXPECT_EQ(repo.fetchLibraryItem(corrected.id)->effectiveTranscriptText, "the corrected words");
}

// A repository that supplies only the required operations.
class ListOnlyRepository final : public TranscriptionRepositoryProtocol {
public:
    std::vector<Transcription> rows;
    void save(const Transcription& t) override { rows.push_back(t); }
    Transcription savePreservingUserMetadata(const Transcription& t, const std::string&) override { return t; }
    std::optional<Transcription> fetch(const UUID&) override { return std::nullopt; }
    std::vector<Transcription> fetchAll(std::optional<std::int64_t>) override {
        auto sorted = rows;
        std::stable_sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.createdAt > b.createdAt; });
        return sorted;
    }
    bool remove(const UUID&) override { return false; }
    void deleteAll() override {}
    void updateStatus(const UUID&, Status, const std::optional<std::string>&) override {}
};

TEST(LibraryInMemoryDefault, FiltersPagesAndIgnoresLabelFilters) {
    ListOnlyRepository repo;
    for (int i = 0; i < 4; ++i) repo.save(makeRow("r" + std::to_string(i), i));
    repo.save(makeRow("busy", 9, SourceType::file, Status::processing));
    auto q = query(2, 1);
    q.includeProcessing = false;
    auto page = repo.fetchLibraryPage(q);
    EXPECT_EQ(names(page), (std::vector<std::string>{"r2", "r1"}));
    EXPECT_TRUE(page.hasMore);
    q.limit = std::numeric_limits<std::int64_t>::max();
    EXPECT_FALSE(repo.fetchLibraryPage(q).hasMore);
    q.meetingLabelIDs = {UUID()};
    EXPECT_TRUE(repo.fetchLibraryPage(q).items.empty());
    EXPECT_THROW((void)repo.transcriptEditSnapshot(makeRow("x", 0)), TranscriptEditError);
}

}  // namespace
}  // namespace tolvane
