// A second process on a library file, for tests of concurrent use:
//   hold <database> immediate|exclusive
//       begins a write transaction of that kind, changes a row's worth of
//       pages, prints "locked" and waits until it is killed (never commits);
//   reindex-until <database> <count>
//       opens the library, rebuilds the search lines and, once <count>
//       transcriptions are indexed (inside the batch's transaction), prints
//       "indexed <count>" and waits until it is killed.
// Exit status 2 for a usage error.

#include "core/database/Database.hpp"
#include "core/database/DatabaseQueue.hpp"
#include "core/store/DatabaseManager.hpp"
#include "core/transcription/SegmentRepository.hpp"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void waitForTheEnd(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    while (true) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tolvane;
    if (argc != 4) return 2;
    const std::string_view command = argv[1];
    const std::filesystem::path database = argv[2];
    const std::string_view argument = argv[3];
    if (command == "hold") {
        if (argument != "immediate" && argument != "exclusive") return 2;
        const auto queue = DatabaseQueue::open(database);
        queue->inDatabase([&](Database& db) {
            db.execute(argument == "immediate" ? "BEGIN IMMEDIATE TRANSACTION" : "BEGIN EXCLUSIVE TRANSACTION");
            db.execute("CREATE TABLE held_by_helper (x)");
            db.execute("INSERT INTO held_by_helper VALUES (randomblob(4096))");
            waitForTheEnd("locked");
        });
        return 0;
    }
    if (command == "reindex-until") {
        const auto until = std::stoll(std::string(argument));
        const DatabaseManager manager(database);
        SegmentRepository(manager.dbQueue()).rebuildAll([&](std::int64_t indexed) {
            if (indexed == until) waitForTheEnd("indexed " + std::to_string(indexed));
        });
        std::printf("finished\n");
        return 0;
    }
    return 2;
}
