#pragma once
// A claim on a name in the scratch folder that ends with the process holding
// it: an exclusive flock on the lease file "<name>.lease" in that folder
// (a LockFile), which the kernel releases when the process dies, however it
// dies. The item "<name>" beside the lease file (a folder of scratch files, or
// nothing) belongs to the holder.
//
// A lease whose file is there but whose lock nobody holds was left by a
// process that is gone: whoever finds it may clean up after it
// (`claimIfAbandoned`, `sweepAbandoned`). A lease whose file is missing was
// never taken or has been ended; nothing is left to clean up.
//
//     platform::ScratchLease run(platform::scratchFolder(), "run-" + id);
//     platform::createDirectories(run.ownedPath(), 0700);
//     ...                                   // scratch files go below run.ownedPath()
//     // destruction: the owned item and the lease file are removed, then the lock released
//
// Unlike other lock files, lease files are removed when their lease ends:
// one is made for every run and every transcription, and a removal cannot
// hurt anyone, since a lease is only ever taken on a fresh name and a finder
// that locks a lease file after its removal finds nothing left to clean up.

#include "platform/fs/LockFile.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class ScratchLease {
public:
    static constexpr std::string_view leaseExtension = ".lease";

    // Takes the lease `name` (one file-name component, fresh to this caller)
    // in `folder`. Throws LockFileError when it cannot be made or another
    // process holds it.
    ScratchLease(std::filesystem::path folder, std::string name);
    // Ends the lease: removes the owned item and the lease file, then releases
    // the lock. Never throws; what cannot be removed stays for a later sweep.
    ~ScratchLease();
    ScratchLease(ScratchLease&&) = delete;
    ScratchLease& operator=(ScratchLease&&) = delete;
    ScratchLease(const ScratchLease&) = delete;
    ScratchLease& operator=(const ScratchLease&) = delete;

    // "<folder>/<name>": the item that belongs to the holder.
    [[nodiscard]] const std::filesystem::path& ownedPath() const { return owned_; }
    // "<folder>/<name>.lease".
    [[nodiscard]] std::filesystem::path leasePath() const;

    // When the lease `name` in `folder` was left by a process that is gone
    // (its file is there and nobody holds it), runs `cleanUp` while this
    // process holds it, then removes the owned item and the lease file;
    // returns whether it did. A held or missing lease is left alone.
    // Failures of the lease file are reported as not abandoned.
    static bool claimIfAbandoned(const std::filesystem::path& folder, std::string_view name,
                                 const std::function<void()>& cleanUp = {});

    // claimIfAbandoned for every lease in `folder` whose name starts with
    // `prefix`; the names of those it removed. A folder that cannot be read
    // gives none.
    static std::vector<std::string> sweepAbandoned(const std::filesystem::path& folder, std::string_view prefix);

private:
    std::filesystem::path owned_;
    LockFile lock_;
};

// The scratch files of one run of the program (a command that converts,
// downloads or streams audio): the lease "run-<UUID>" in the scratch folder,
// whose owned folder is, while this object lives, this process's scratch
// folder (scratchFolder() answers it). Starting one first removes the run
// folders of processes that are gone; ending it (destruction, also while an
// exception or an interrupt unwinds) removes every scratch file of the run.
// One at a time per process.
class ScratchRun {
public:
    static constexpr std::string_view leasePrefix = "run-";

    ScratchRun();
    ~ScratchRun();
    ScratchRun(const ScratchRun&) = delete;
    ScratchRun& operator=(const ScratchRun&) = delete;

    [[nodiscard]] const std::filesystem::path& folder() const { return lease_.ownedPath(); }

private:
    ScratchLease lease_;
};

}  // namespace platform
