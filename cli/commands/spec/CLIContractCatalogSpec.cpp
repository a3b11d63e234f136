#include "cli/contract/CLIContractCatalogEntry.hpp"

// The catalogue entries of `spec`.

namespace tolvane::catalog {

namespace {

constexpr Entry specEntry{
    .path = {"spec"},
    .summary = "Print this machine-readable CLI contract.",
    .access = Access::read,
    .jsonMode = "--json",
    .output = "CLISpec object.",
};

constexpr const Entry* entries[] = {&specEntry};

}  // namespace

Family specEntries() { return entries; }

}  // namespace tolvane::catalog
