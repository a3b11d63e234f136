#pragma once
// What both Parakeet Unified recognizers do alike when they load: the
// configurations of the three models, the encoder load that explains an int8
// failure in the log, the load of a model folder and its download.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "speech/asr/Tokenizer.hpp"
#include "speech/core/AppLogger.hpp"
#include "speech/hub/DownloadProgress.hpp"
#include "speech/hub/ModelPrecisions.hpp"

namespace sonarith {

struct UnifiedModelSet {
    std::shared_ptr<platform::MLModel> encoder;
    std::shared_ptr<platform::MLModel> decoder;
    std::shared_ptr<platform::MLModel> jointDecision;
    std::shared_ptr<const Tokenizer> tokenizer;
};

// The names of one model set's files inside its folder.
struct UnifiedModelFiles {
    std::string encoder;
    std::string_view decoder;
    std::string_view jointDecision;
    std::string_view vocabulary;

    // All four, for the download.
    [[nodiscard]] std::set<std::string> required() const;
};

// CPU and Neural Engine, low-precision GPU accumulation allowed: the encoder
// configuration of a recognizer constructed without one.
[[nodiscard]] platform::MLModelConfiguration defaultUnifiedConfiguration();
// The decoder's and the joint's: CPU only.
[[nodiscard]] platform::MLModelConfiguration unifiedCpuOnlyConfiguration();
// `configuration`, except that an int8 encoder asked to run on all compute
// units gets a fresh CPU-and-Neural-Engine configuration.
[[nodiscard]] platform::MLModelConfiguration unifiedEncoderConfiguration(
    UnifiedEncoderPrecision precision, const platform::MLModelConfiguration& configuration);
// Loads the encoder bundle; when an int8 encoder fails, logs why that may
// happen at level error before the error passes on.
[[nodiscard]] std::shared_ptr<platform::MLModel> loadUnifiedEncoder(const std::filesystem::path& bundle,
                                                                    UnifiedEncoderPrecision precision,
                                                                    const platform::MLModelConfiguration& configuration,
                                                                    const AppLogger& logger);


// The four model members of a recognizer.
struct UnifiedModelSlots {
    std::shared_ptr<platform::MLModel>& encoder;
    std::shared_ptr<platform::MLModel>& decoder;
    std::shared_ptr<platform::MLModel>& jointDecision;
    std::shared_ptr<const Tokenizer>& tokenizer;

    // Loads `files` from `folder` one by one in the order above (the encoder
    // with `configuration` through loadUnifiedEncoder, decoder and joint on
    // the CPU) into the slots; a failing step ends the load and keeps the
    // models loaded before it.
    void load(const std::filesystem::path& folder, const UnifiedModelFiles& files, UnifiedEncoderPrecision precision,
              const platform::MLModelConfiguration& configuration, const AppLogger& logger) const;
    // Moves the four models of `models` into the slots.
    void assign(UnifiedModelSet models) const;
};

// Fetches what is missing of `files` into <to>/parakeet-unified-en-0.6b (`to`
// absent: defaultModelsDirectory()), then runs `loadFolder` on that folder; a
// failed load may be cured once by a fresh download
// (ModelHub::loadWithRecoveryRunning).
void loadUnifiedFolderWithRecovery(const std::optional<std::filesystem::path>& to, const UnifiedModelFiles& files,
                                   const std::optional<std::string>& variant,
                                   const DownloadProgressHandler& progressHandler, std::stop_token stop,
                                   const std::function<void(const std::filesystem::path&)>& loadFolder);

}  // namespace sonarith
