#include "cli/contract/CLIContractCatalogEntry.hpp"

// The catalogue entries of `stats`.

namespace tolvane::catalog {

namespace {

constexpr Entry statsEntry{
    .path = {"stats"},
    .summary = "Show voice stats dashboard.",
    .access = Access::read,
    .jsonMode = "--json",
    .options = {databaseOnly},
    .output = "StatsPayload object.",
};

constexpr const Entry* entries[] = {&statsEntry};

}  // namespace

Family statsEntries() { return entries; }

}  // namespace tolvane::catalog
