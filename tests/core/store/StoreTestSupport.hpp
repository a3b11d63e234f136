#pragma once
// Helpers for store tests: a migrated database made once per test executable
// and copied for each test that needs one, and a textual dump for comparing
// whole databases.

#include "core/database/DatabaseQueue.hpp"

#include <filesystem>
#include <string>

namespace tolvane::testing {

// A fresh copy of a fully migrated, reconciled and seeded database at `destination`.
void copyMigratedTemplate(const std::filesystem::path& destination);

// Every schema entry and every row of every table, in a stable order.
[[nodiscard]] std::string dumpDatabase(DatabaseQueue& queue);

}  // namespace tolvane::testing
