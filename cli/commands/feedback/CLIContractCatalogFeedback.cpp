#include "cli/contract/CLIContractCatalogEntry.hpp"

// The catalogue entries of `feedback`.

namespace tolvane::catalog {

namespace {

constexpr Parameter feedbackArguments[] = {
    requiredArgument("message", "Feedback message."),
};
constexpr Parameter feedbackOptions[] = {
    option("--category", "bug|feature|other", "Feedback category."),
    option("--email", "EMAIL", "Optional follow-up email."),
};
constexpr Entry feedbackEntry{
    .path = {"feedback"},
    .summary = "Submit user feedback to Tolvane support.",
    .access = Access::write,
    .jsonMode = "none",
    .arguments = {feedbackArguments},
    .options = {feedbackOptions},
    .output = "Human-readable submission progress.",
};

constexpr const Entry* entries[] = {&feedbackEntry};

}  // namespace

Family feedbackEntries() { return entries; }

}  // namespace tolvane::catalog
