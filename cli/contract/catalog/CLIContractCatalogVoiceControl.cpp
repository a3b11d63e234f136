#include "cli/contract/CLIContractCatalogEntry.hpp"

// The catalogue entries of `voice-control`.

namespace tolvane::catalog {

namespace {

constexpr Parameter voiceControlReplayArguments[] = {
    requiredArgument("session", "Path to latest.json or sessions/*.json."),
};
constexpr Parameter voiceControlReplayOptions[] = {
    option("--goal", "TEXT", "Instruction to route; defaults to the recorded one."),
    option("--observation", "N", "0-based observation index; defaults to the last."),
    option("--history", "LIST", "Comma-separated op:targetID[:receipt] executed history."),
    flag("--vaskel", "Call Vaskel on router fall-through; requires VASKEL_API_KEY."),
};
constexpr Entry voiceControlReplayEntry{
    .path = {"voice-control", "replay"},
    .summary = "Experimental: route an instruction against a saved Voice Control observation offline; executes nothing.",
    .access = Access::read,
    .jsonMode = "--json",
    .arguments = {voiceControlReplayArguments},
    .options = {voiceControlReplayOptions},
    .output = "VoiceControlReplayReport object: decision, vaskelRequest, vaskelDecision.",
};

constexpr const Entry* entries[] = {&voiceControlReplayEntry};

}  // namespace

Family voiceControlEntries() { return entries; }

}  // namespace tolvane::catalog
