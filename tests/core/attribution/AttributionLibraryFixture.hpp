#pragma once
// A migrated library holding one completed two-speaker transcription, with the
// correction service and the read service over it.

#include "core/attribution/SpeakerAttributionReadService.hpp"
#include "core/attribution/SpeakerAttributionResolver.hpp"
#include "core/attribution/SpeakerCorrectionService.hpp"
#include "core/database/Database.hpp"
#include "core/database/DatabaseQueue.hpp"
#include "core/database/Row.hpp"
#include "core/store/DatabaseManager.hpp"
#include "core/transcription/TranscriptSegmenter.hpp"
#include "tests/core/store/StoreTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tolvane::testing {

class AttributionLibraryTest : public ::testing::Test {
protected:
    using C = SpeakerCorrectionCommand;
    using Kind = SpeakerCorrectionServiceError::Kind;

    // Two stored lines: "Hello ," by S1 (Ana) and "big world" by S2 (Bo).
    static Transcription twoSpeakers() {
        Transcription t;
        t.fileName = "standup.m4a";
        t.createdAt = Date::fromMillisecondsSince1970(1'780'000'000'000);
        t.updatedAt = t.createdAt;
        t.status = Transcription::TranscriptionStatus::completed;
        t.rawTranscript = "Hello, big world";
        t.cleanTranscript = "Hello, big world";
        t.speakers = std::vector<SpeakerInfo>{{"S1", "Ana"}, {"S2", "Bo"}};
        t.speakerCount = 2;
        t.wordTimestamps = std::vector<WordTimestamp>{
            {"Hello", 0, 300, 0.9, "S1"}, {",", 300, 350, 0.9, "S1"}, {"big", 1000, 1300, 0.9, "S2"},
            {"world", 1400, 1700, 0.9, "S2"}};
        t.transcriptSegments = TranscriptSegmenter::materializeSegments(*t.wordTimestamps, t.speakers);
        t.diarizationSegments = std::vector<DiarizationSegmentRecord>{{"S1", 0, 350}, {"S2", 1000, 1700}};
        return t;
    }

    void SetUp() override {
        queue->write([&](Database& db) { stored.insert(db); });
    }

    void write(const std::function<void(Database&)>& body) { queue->write(body); }
    template <class F>
    auto read(F&& body) {
        return queue->read(std::forward<F>(body));
    }

    [[nodiscard]] TranscriptFingerprint fingerprint() const { return SpeakerAttributionResolver::fingerprint(stored); }

    // The target that addresses stored line `index` whole.
    [[nodiscard]] SpeakerCorrectionTarget line(std::size_t index) const {
        const auto& record = stored.transcriptSegments->at(index);
        return {{record.id}, record.wordRange};
    }

    // Rewrites the stored row (a new automatic transcript, a status, ...).
    void restore(const std::function<void(Transcription&)>& change) {
        change(stored);
        write([&](Database& db) { ASSERT_TRUE(stored.update(db)); });
    }

    [[nodiscard]] SpeakerAttributionProjection projection() { return *reader.resolve(stored.id); }

    // The kind of SpeakerCorrectionServiceError that `call` raises, with its text.
    static std::pair<Kind, std::string> failure(const std::function<void()>& call) {
        try {
            call();
        } catch (const SpeakerCorrectionServiceError& error) {
            return {error.kind(), error.description()};
        }
        ADD_FAILURE() << "the call did not fail with SpeakerCorrectionServiceError";
        return {Kind::invalidCommand, ""};
    }

    [[nodiscard]] std::int64_t count(const std::string& sql) {
        return read([&](Database& db) { return db.fetchInt64(sql, {stored.id}).value_or(-1); });
    }
    [[nodiscard]] std::optional<SpeakerCorrectionState> state() {
        return read([&](Database& db) { return SpeakerCorrectionState::fetch(db, stored.id); });
    }
    // Branch state by edit id, in sequence order.
    [[nodiscard]] std::vector<std::pair<std::int64_t, std::string>> branches() {
        return read([&](Database& db) {
            std::vector<std::pair<std::int64_t, std::string>> out;
            for (const Row& row : db.fetchAll(
                     "SELECT sequence, branchState FROM speaker_corrections WHERE transcriptionId = ? ORDER BY sequence",
                     {stored.id})) {
                out.emplace_back(row.integer("sequence"), row.text("branchState"));
            }
            return out;
        });
    }
    // The speaker names of the stored search segments, in order.
    [[nodiscard]] std::vector<std::string> segmentSpeakers() {
        return read([&](Database& db) {
            std::vector<std::string> out;
            for (const Row& row :
                 db.fetchAll("SELECT speaker FROM segments WHERE transcriptionId = ? ORDER BY seq", {stored.id})) {
                out.push_back(row.optionalText("speaker").value_or("-"));
            }
            return out;
        });
    }
    void addCard() {
        write([&](Database& db) {
            db.execute("INSERT INTO cards (transcriptionId, cardSchemaVersion, transcriptHash, segmenterVersion, "
                       "promptVersion, model, generatedAt, synopsis, topics, decisions, actions) VALUES (?, 1, 'h', 1, "
                       "'p', 'm', ?, 's', '[]', '[]', '[]')",
                       {stored.id, Date()});
        });
    }

    TemplateLibrary library;
    DatabaseManager manager{library.path()};
    std::shared_ptr<DatabaseQueue> queue = manager.dbQueue();
    Transcription stored = twoSpeakers();
    Date clock = Date::fromMillisecondsSince1970(1'790'000'000'000);
    SpeakerCorrectionService service{queue, [this] { return clock; }};
    SpeakerAttributionReadService reader{queue};
};

}  // namespace tolvane::testing
