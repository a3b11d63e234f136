#include "cli/contract/CLIContractCatalogEntry.hpp"

// The catalogue entries of `transcript`.

namespace tolvane::catalog {

namespace {

constexpr Parameter transcriptArguments[] = {
    requiredArgument("id", "Transcription UUID, UUID prefix, or exact title."),
};
constexpr Parameter transcriptOptions[] = {
    option("--around", "hh:mm:ss|ms", "Center timestamp."),
    option("--window", "DURATION", "Time on either side of --around."),
    option("--around-seq", "N", "Center segment sequence number."),
    option("--context", "K", "Segments on either side of --around-seq."),
    envelopeOption,
    databaseOption,
};
constexpr Entry transcriptEntry{
    .path = {"transcript"},
    .summary = "Read a segment slice from a saved meeting or file/URL transcript.",
    .access = Access::read,
    .jsonMode = "--json",
    .arguments = {transcriptArguments},
    .options = {transcriptOptions},
    .output = "TranscriptSliceRecord with transcription metadata and ordered segment objects.",
};

constexpr const Entry* entries[] = {&transcriptEntry};

}  // namespace

Family transcriptEntries() { return entries; }

}  // namespace tolvane::catalog
