#pragma once
// The lease of a library row that a process is writing: a file, media-link
// or podcast transcription in `processing`. The process takes it (a
// platform::ScratchLease named for the row in the per-user scratch folder)
// before the row is first saved and ends it after the row's last status is
// written. A process that dies leaves the lease free, and the next read-write
// open of the library (DatabaseManager) ends such a row as failed with
// `interruptedMessage`.
//
//     const auto lease = TranscriptionLease::take(transcription.id);   // before the first save
//     repository.save(transcription);              // status processing
//     ...                                          // completed, error or cancelled
//     // destruction ends the lease
//
// Meeting rows take no lease here: their recording folders have their own
// recovery. A processing row without a lease file (written by a build without
// leases, or whose lease file the system removed with the scratch folder) is
// left as it is.

#include "base/UUID.hpp"
#include "platform/fs/ScratchLease.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tolvane {

class DatabaseQueue;

class TranscriptionLease {
public:
    static constexpr std::string_view interruptedMessage = "Transcription was interrupted before it finished.";
    static constexpr std::string_view namePrefix = "transcription-";

    // Takes the lease of the row `id` in the per-user scratch folder. Throws
    // platform::FileError when it cannot.
    explicit TranscriptionLease(const UUID& id);

    // The lease of `id`, or none (with a warning in the log) when it cannot be
    // taken: the row is written all the same, without the recovery.
    [[nodiscard]] static std::unique_ptr<TranscriptionLease> take(const UUID& id);

    // "transcription-<UUID>".
    [[nodiscard]] static std::string name(const UUID& id);

    // Ends every `processing` row of the file, media-link and podcast roads
    // whose lease in `folder` is free, as `error` with `interruptedMessage`;
    // how many rows it ended. A read-only database changes nothing.
    static std::int64_t endAbandoned(DatabaseQueue& queue, const std::filesystem::path& folder);

private:
    platform::ScratchLease lease_;
};

}  // namespace tolvane
