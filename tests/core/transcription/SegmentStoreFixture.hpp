#pragma once
// A real database file in a temporary state folder, with helpers that save
// transcriptions and lines the way the store does.

#include "core/store/DatabaseManager.hpp"
#include "core/transcription/SegmentRepository.hpp"
#include "core/transcription/Transcription.hpp"
#include "tests/core/store/StoreTestSupport.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

namespace tolvane::testing {

class SegmentStoreFixture : public ::testing::Test {
protected:
    TempState state;
    DatabaseManager manager{tolvane::testing::migratedLibraryAt(state.root() / "tolvane.db")};
    SegmentRepository repository{manager.dbQueue()};

    static Transcription transcription(std::string fileName, Date createdAt,
                                       Transcription::SourceType type = Transcription::SourceType::file,
                                       Transcription::TranscriptionStatus status =
                                           Transcription::TranscriptionStatus::completed) {
        Transcription t;
        t.fileName = std::move(fileName);
        t.createdAt = createdAt;
        t.updatedAt = createdAt;
        t.sourceType = type;
        t.status = status;
        return t;
    }

    void save(const Transcription& t) {
        manager.dbQueue()->write([&](Database& db) {
            if (!t.update(db)) t.insert(db);
        });
    }

    // Stores lines as given (bypassing derivation).
    void storeLines(const UUID& id, const std::vector<std::tuple<std::optional<std::int64_t>, std::optional<std::string>,
                                                                 std::string>>& lines,
                    std::int64_t version = 6) {
        std::vector<Segment> segments;
        for (const auto& [startMs, speaker, text] : lines) {
            Segment s;
            s.transcriptionId = id;
            s.seq = static_cast<std::int64_t>(segments.size());
            s.startMs = startMs;
            s.endMs = startMs ? std::optional<std::int64_t>(*startMs + 1000) : std::nullopt;
            s.speaker = speaker;
            s.text = text;
            s.segmenterVersion = version;
            segments.push_back(std::move(s));
        }
        manager.dbQueue()->write([&](Database& db) { SegmentRepository::replaceSegments(segments, id, db); });
    }

    std::int64_t count(const std::string& sql, const StatementArguments& arguments = {}) {
        return manager.dbQueue()->read([&](Database& db) { return db.fetchInt64(sql, arguments).value_or(-1); });
    }
};

}  // namespace tolvane::testing
