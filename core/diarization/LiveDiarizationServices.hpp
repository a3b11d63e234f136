#pragma once
// The diarization services of the running application. `live` makes a new
// offline DiarizationService (high-accuracy settings) for an exact count or a
// range, and for no constraint the service of the installed maker: the
// streaming diarizer installs itself there, and until it does the offline
// service without a constraint stands in. Model clearing removes the offline
// models and calls the installed clearer.
//
// The maker and clearer are installed at start-up, before requests run; both
// must be callable from any thread.

#include "core/transcription/DiarizationServiceProtocol.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace tolvane {

using DiarizationServiceMaker = std::function<std::shared_ptr<DiarizationServiceProtocol>()>;
using DiarizationModelCacheClearer = std::function<void(const std::optional<std::filesystem::path>& directory)>;

// An empty function restores the default.
void installAutomaticDiarizationServiceMaker(DiarizationServiceMaker maker);
void installDiarizationModelCacheClearer(DiarizationModelCacheClearer clearer);

// Every call of its makeService builds a new service; the factory keeps nothing.
[[nodiscard]] DiarizationServiceFactory liveDiarizationServiceFactory();
// DiarizationService::clearModelCache, then the installed clearer. Never fails.
void clearDiarizationModelCaches(const std::optional<std::filesystem::path>& directory = std::nullopt);

}  // namespace tolvane
