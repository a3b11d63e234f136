#include "cli/contract/CLIContractCatalogEntry.hpp"

// The catalogue entries of the `models` commands.

namespace tolvane::catalog {

namespace {

constexpr Entry modelsListEntry{
    .path = {"models", "list"},
    .summary = "List selectable local speech models.",
    .access = Access::read,
    .jsonMode = "--json",
    .output = "Array of selectable speech model objects.",
};

constexpr Parameter modelsSelectArguments[] = {
    requiredArgument("model-id", "Model ID from models list."),
};
constexpr Entry modelsSelectEntry{
    .path = {"models", "select"},
    .summary = "Set the shared app/CLI default speech model.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {modelsSelectArguments},
    .output = "Selected speech model object.",
};

constexpr Entry modelsStatusEntry{
    .path = {"models", "status"},
    .summary = "Show local speech and speaker model status without forcing downloads.",
    .access = Access::read,
    .jsonMode = "--json",
    .output = "SpeechStackPayload object.",
};

constexpr Parameter modelsDownloadArguments[] = {
    requiredArgument("model-id", "Model ID from models list."),
};
constexpr Entry modelsDownloadEntry{
    .path = {"models", "download"},
    .summary = "Download a local speech model without selecting it.",
    .access = Access::write,
    .jsonMode = "none",
    .arguments = {modelsDownloadArguments},
    .output = "Human-readable progress and completion lines.",
};

constexpr Parameter modelsDeleteArguments[] = {
    requiredArgument("model-id", "Model ID from models list."),
};
constexpr Parameter modelsDeleteOptions[] = {
    flag("--force", "Delete even when the model is currently in use."),
};
constexpr Entry modelsDeleteEntry{
    .path = {"models", "delete"},
    .summary = "Delete one downloaded speech model.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {modelsDeleteArguments},
    .options = {modelsDeleteOptions},
    .output = "ModelDeleteResult for --json; human-readable deletion confirmation or no-op line otherwise.",
};

constexpr Parameter modelsWarmUpOptions[] = {
    option("--attempts", "N", "Maximum attempts."),
};
constexpr Entry modelsWarmUpEntry{
    .path = {"models", "warm-up"},
    .summary = "Warm up the selected local speech stack.",
    .access = Access::write,
    .jsonMode = "none",
    .options = {modelsWarmUpOptions},
    .output = "Human-readable warm-up progress.",
};

constexpr Parameter modelsRepairOptions[] = {
    option("--attempts", "N", "Maximum attempts."),
};
constexpr Entry modelsRepairEntry{
    .path = {"models", "repair"},
    .summary = "Best-effort retry for the selected local speech stack.",
    .access = Access::write,
    .jsonMode = "none",
    .options = {modelsRepairOptions},
    .output = "Human-readable repair progress.",
};

constexpr Entry modelsClearEntry{
    .path = {"models", "clear"},
    .summary = "Delete cached speech and speaker models.",
    .access = Access::write,
    .jsonMode = "--json",
    .output = "ModelCacheClearResult for --json; human-readable cache clear confirmation otherwise.",
};

constexpr const Entry* entries[] = {
    &modelsListEntry,
    &modelsSelectEntry,
    &modelsStatusEntry,
    &modelsDownloadEntry,
    &modelsDeleteEntry,
    &modelsWarmUpEntry,
    &modelsRepairEntry,
    &modelsClearEntry,
};

}  // namespace

Family modelsEntries() { return entries; }

}  // namespace tolvane::catalog
