#pragma once
// The name, version and abstract of the root command `tolvane-cli`: its help
// and version output, the contract document and the telemetry events all
// name the program this way.

#include <string_view>

namespace tolvane {

inline constexpr std::string_view cliRootCommandName = "tolvane-cli";
inline constexpr std::string_view cliRootVersion = "5.1.0";
inline constexpr std::string_view cliRootAbstract =
    "Local STT, transcription, and prompt automation for Apple Silicon. Powered by Parakeet TDT, with optional "
    "Nemotron Beta, Cohere, and Whisper recognition.";

}  // namespace tolvane
