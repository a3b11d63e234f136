#pragma once
// A migrated library in a temporary folder, with helpers that store
// completed recordings for Ask.

#include "core/ask/AskConversationRepository.hpp"
#include "core/ask/AskSourceService.hpp"
#include "core/database/Database.hpp"
#include "core/database/DatabaseQueue.hpp"
#include "core/store/DatabaseManager.hpp"
#include "core/transcription/Transcription.hpp"
#include "tests/core/store/StoreTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace tolvane::testing {

class AskLibraryTest : public ::testing::Test {
protected:
    // A completed recording whose clean text was edited as a whole: its
    // passages are the pieces of `text`.
    Transcription storeEdited(const std::string& text, const std::string& fileName = "notes.m4a") {
        Transcription t;
        t.fileName = fileName;
        t.createdAt = Date::fromMillisecondsSince1970(1'780'000'000'000);
        t.updatedAt = t.createdAt;
        t.status = Transcription::TranscriptionStatus::completed;
        t.rawTranscript = text;
        t.cleanTranscript = text;
        t.isTranscriptEdited = true;
        queue->write([&](Database& db) { t.insert(db); });
        return t;
    }

    // A completed recording of `lines` stored transcript lines.
    Transcription storeLines(std::size_t lines) {
        Transcription t;
        t.fileName = "lines.m4a";
        t.createdAt = Date::fromMillisecondsSince1970(1'780'000'000'000);
        t.updatedAt = t.createdAt;
        t.status = Transcription::TranscriptionStatus::completed;
        t.rawTranscript = "line";
        t.cleanTranscript = "line";
        std::vector<TranscriptSegmentRecord> records(lines);
        for (std::size_t i = 0; i < lines; ++i) {
            records[i].startMs = static_cast<std::int64_t>(i) * 10;
            records[i].endMs = records[i].startMs + 5;
            records[i].speakerLabel = "S";
            records[i].text = "w";
        }
        t.transcriptSegments = std::move(records);
        queue->write([&](Database& db) { t.insert(db); });
        return t;
    }

    void write(const std::function<void(Database&)>& body) { queue->write(body); }

    template <class E>
    static typename E::Kind kindOf(const std::function<void()>& call) {
        try {
            call();
        } catch (const E& error) {
            return error.kind();
        }
        ADD_FAILURE() << "the call did not fail with the expected error";
        return {};
    }

    TemplateLibrary library;
    DatabaseManager manager{library.path()};
    std::shared_ptr<DatabaseQueue> queue = manager.dbQueue();
    AskSourceService sources{queue};
};

}  // namespace tolvane::testing
