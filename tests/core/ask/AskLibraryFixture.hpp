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
#include <sqlite3.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::testing {

// Records the statements a connection runs while alive, with their bound
// values, and calls `onStatement` with each before it runs.
class AskStatementTrace {
public:
    explicit AskStatementTrace(std::shared_ptr<DatabaseQueue> queue) : queue_(std::move(queue)) {
        queue_->inDatabase([this](Database& db) { sqlite3_trace_v2(db.handle(), SQLITE_TRACE_STMT, &record, this); });
    }
    ~AskStatementTrace() {
        queue_->inDatabase([](Database& db) { sqlite3_trace_v2(db.handle(), 0, nullptr, nullptr); });
    }
    AskStatementTrace(const AskStatementTrace&) = delete;
    AskStatementTrace& operator=(const AskStatementTrace&) = delete;

    [[nodiscard]] const std::vector<std::string>& statements() const { return statements_; }
    std::function<void(const std::string&)> onStatement;

private:
    static int record(unsigned, void* context, void* statement, void*) {
        auto* self = static_cast<AskStatementTrace*>(context);
        char* expanded = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
        self->statements_.emplace_back(expanded != nullptr ? expanded : "");
        sqlite3_free(expanded);
        if (self->onStatement) self->onStatement(self->statements_.back());
        return 0;
    }

    std::shared_ptr<DatabaseQueue> queue_;
    std::vector<std::string> statements_;
};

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

    // A completed recording whose stored lines hold `texts`, one passage each.
    Transcription storeTexts(const std::vector<std::string>& texts, std::optional<UUID> id = std::nullopt) {
        Transcription t;
        if (id) t.id = *id;
        t.fileName = "texts.m4a";
        t.createdAt = Date::fromMillisecondsSince1970(1'780'000'000'000);
        t.updatedAt = t.createdAt;
        t.status = Transcription::TranscriptionStatus::completed;
        t.rawTranscript = "text";
        t.cleanTranscript = "text";
        std::vector<TranscriptSegmentRecord> records(texts.size());
        for (std::size_t i = 0; i < texts.size(); ++i) {
            records[i].startMs = static_cast<std::int64_t>(i) * 1000;
            records[i].endMs = records[i].startMs + 500;
            records[i].speakerLabel = "S";
            records[i].text = texts[i];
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
