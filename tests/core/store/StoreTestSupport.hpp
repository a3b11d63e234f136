#pragma once
// Helpers for tests of the library: a migrated database made once per test
// executable and copied for each test that needs one, and a textual dump for
// comparing whole databases.

#include "core/database/DatabaseQueue.hpp"

#include <filesystem>
#include <string>

namespace tolvane::testing {

// A fresh copy of a fully migrated, reconciled and seeded database at `destination`.
void copyMigratedTemplate(const std::filesystem::path& destination);
// The same, creating the folder first; returns `destination`. For fixtures
// that need a library but do not test its creation: migrating a new file
// costs about a second per test under the sanitizers.
std::filesystem::path migratedLibraryAt(const std::filesystem::path& destination);

// A copy of the migrated template in a temporary folder of its own, removed
// with the object: for fixtures that would otherwise migrate a new (or an
// in-memory) library for every test. Declare it before the DatabaseManager
// that opens `path()`.
class TemplateLibrary {
public:
    TemplateLibrary();
    ~TemplateLibrary();
    TemplateLibrary(const TemplateLibrary&) = delete;
    TemplateLibrary& operator=(const TemplateLibrary&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path folder_;
    std::filesystem::path path_;
};

// Every schema entry and every row of every table, in a stable order.
[[nodiscard]] std::string dumpDatabase(DatabaseQueue& queue);

}  // namespace tolvane::testing
