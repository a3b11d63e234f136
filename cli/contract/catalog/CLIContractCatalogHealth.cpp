#include "cli/contract/CLIContractCatalogEntry.hpp"

// The catalogue entries of `health`.

namespace tolvane::catalog {

namespace {

constexpr Parameter healthOptions[] = {
    flag("--repair-models", "Mutating: attempt to prepare local speech models."),
    option("--repair-attempts", "N", "Maximum repair attempts when --repair-models is set."),
    flag("--repair-binaries", "Mutating: install or update helper binaries such as yt-dlp."),
};
constexpr Entry healthEntry{
    .path = {"health"},
    .summary = "Check database, speech stack, helper binaries, and local runtime readiness; repair flags mutate local caches.",
    .access = Access::write,
    .jsonMode = "--json",
    .options = {healthOptions},
    .output = "HealthReport object.",
};

constexpr const Entry* entries[] = {&healthEntry};

}  // namespace

Family healthEntries() { return entries; }

}  // namespace tolvane::catalog
