#include "core/transcription/DerivedFieldsBackfillService.hpp"

#include "base/BackgroundTasks.hpp"
#include "base/Error.hpp"
#include "core/database/DatabaseQueue.hpp"
#include "core/text/TranscriptScanner.hpp"
#include "platform/log/Logger.hpp"

#include <exception>
#include <string>
#include <vector>

namespace tolvane {

namespace {

const platform::Logger& derivedFieldsBackfillServiceLogger() {
    static const platform::Logger instance("com.tolvane.core", "DerivedFieldsBackfill");
    return instance;
}

}  // namespace

DerivedFieldsBackfillService::DerivedFieldsBackfillService(std::shared_ptr<DatabaseQueue> dbQueue, std::size_t batchSize)
    : dbQueue_(std::move(dbQueue)), batchSize_(batchSize) {}

std::int64_t DerivedFieldsBackfillService::processBatch() {
    return dbQueue_->write([&](Database& db) {
        struct Pending {
            DatabaseValue id;
            std::optional<std::string> text;
        };
        std::vector<Pending> pending;
        db.forEach("SELECT id, cleanTranscript, rawTranscript FROM transcriptions "
                   "WHERE derivedTitle IS NULL AND status = ? LIMIT ?",
                   {"completed", static_cast<std::int64_t>(batchSize_)}, [&](const Row& row) {
                       // A clean text wins even when empty; a value that is not
                       // text counts as absent.
                       const auto& clean = row.value("cleanTranscript");
                       auto text = clean.isNull() ? row.value("rawTranscript").asText() : clean.asText();
                       pending.push_back({row.value("id"), std::move(text)});
                   });
        for (const auto& row : pending) {
            const auto title = TitleDeriver::derive(row.text).value_or("");
            const auto snippet =
                SnippetDeriver::derive(row.text, title.empty() ? std::nullopt : std::optional<std::string>(title))
                    .value_or("");
            db.execute("UPDATE transcriptions SET derivedTitle = ?, derivedSnippet = ? "
                       "WHERE id = ? AND derivedTitle IS NULL",
                       {title, snippet, row.id});
        }
        return static_cast<std::int64_t>(pending.size());
    });
}

std::int64_t DerivedFieldsBackfillService::runOnce(std::stop_token stop) {
    std::int64_t total = 0;
    if (batchSize_ == 0) return total;
    while (!stop.stop_requested()) {
        const auto count = processBatch();
        if (count == 0) break;
        total += count;
    }
    return total;
}

void DerivedFieldsBackfillService::runInBackground() {
    BackgroundTasks::shared().run("derived fields backfill", [queue = dbQueue_, batchSize = batchSize_](std::stop_token stop) {
        DerivedFieldsBackfillService service(queue, batchSize);
        try {
            const auto total = service.runOnce(stop);
            if (total > 0) derivedFieldsBackfillServiceLogger().info("derived_fields_backfilled", {{"rows", total}});
        } catch (const CancellationError&) {
        } catch (const std::exception& error) {
            const auto* described = dynamic_cast<const Error*>(&error);
            const std::string text = described ? described->description() : error.what();
            derivedFieldsBackfillServiceLogger().error("derived_fields_backfill_failed", {{"error", text}});
        }
    });
}

}  // namespace tolvane
