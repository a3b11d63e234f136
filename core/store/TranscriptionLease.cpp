#include "core/store/TranscriptionLease.hpp"

#include "base/Date.hpp"
#include "core/database/Database.hpp"
#include "core/database/DatabaseQueue.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/log/Logger.hpp"

#include <vector>

namespace tolvane {

TranscriptionLease::TranscriptionLease(const UUID& id) : lease_(platform::sharedScratchFolder(), name(id)) {}

std::unique_ptr<TranscriptionLease> TranscriptionLease::take(const UUID& id) {
    try {
        return std::make_unique<TranscriptionLease>(id);
    } catch (const std::exception& error) {
        static const platform::Logger logger("com.tolvane.core", "TranscriptionLease");
        logger.warning("transcription_lease_not_taken",
                       {{"id", id.uuidString()}, {"error", platform::privateValue(std::string(error.what()))}});
        return nullptr;
    }
}

std::string TranscriptionLease::name(const UUID& id) { return std::string(namePrefix) + id.uuidString(); }

std::int64_t TranscriptionLease::endAbandoned(DatabaseQueue& queue, const std::filesystem::path& folder) {
    if (queue.isReadOnly()) return 0;
    struct Candidate {
        std::int64_t rowID;
        UUID id;
    };
    std::vector<Candidate> candidates;
    queue.read([&](Database& db) {
        db.forEach("SELECT rowid, id FROM transcriptions WHERE status = 'processing' AND "
                   "(sourceType IS NULL OR sourceType <> 'meeting')",
                   {}, [&](const Row& row) {
                       if (const auto id = row.optionalUUID("id")) candidates.push_back({row.integer("rowid"), *id});
                   });
    });
    std::int64_t ended = 0;
    for (const auto& candidate : candidates) {
        // Written while the lease is held here, and only over `processing`:
        // a process that ended the row itself has written its own status.
        (void)platform::ScratchLease::claimIfAbandoned(folder, name(candidate.id), [&] {
            queue.write([&](Database& db) {
                db.execute("UPDATE transcriptions SET status = 'error', errorMessage = ?, updatedAt = ? "
                           "WHERE rowid = ? AND status = 'processing'",
                           {interruptedMessage, Date::now(), candidate.rowID});
                ended += db.changesCount();
            });
        });
    }
    return ended;
}

}  // namespace tolvane
