#pragma once
// What the entry class is built from: which model, where it is downloaded
// from and kept, the compute units, and optional replacements for every
// pipeline component (an absent one is replaced by the package's own when the
// entry class is built). Nothing is validated here.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "whisper/AudioProcessor.hpp"
#include "whisper/ModelSupportConfig.hpp"
#include "whisper/quorvexcore/Logging.hpp"

namespace lyrebox {

class FeatureExtracting;
class AudioEncoding;
class TextDecoding;
class LogitsFiltering;
class SegmentSeeking;
class VoiceActivityDetector;

struct LyreboxConfig {
    // Model variant name to download or load.
    std::optional<std::string> model;
    std::optional<std::filesystem::path> downloadBase;
    // None: the pipeline's "quorvexinc/lyrebox-coreml".
    std::optional<std::string> modelRepo;
    std::optional<std::string> modelToken;
    std::optional<std::string> modelEndpoint;
    // The local folder of the compiled models.
    std::optional<std::string> modelFolder;
    std::optional<std::filesystem::path> tokenizerFolder;
    std::optional<ModelComputeOptions> computeOptions;
    std::optional<AudioInputConfig> audioInputConfig;
    std::shared_ptr<AudioProcessing> audioProcessor;
    std::shared_ptr<FeatureExtracting> featureExtractor;
    std::shared_ptr<AudioEncoding> audioEncoder;
    std::shared_ptr<TextDecoding> textDecoder;
    // Applied ahead of the text decoder's own filters.
    std::optional<std::vector<std::shared_ptr<LogitsFiltering>>> logitsFilters;
    std::shared_ptr<SegmentSeeking> segmentSeeker;
    // Used for chunking.
    std::shared_ptr<VoiceActivityDetector> voiceActivityDetector;
    bool verbose = false;
    // The package logger's level while `verbose` is on.
    quorvexcore::Logging::LogLevel logLevel = quorvexcore::Logging::LogLevel::info;
    std::optional<bool> prewarm;
    std::optional<bool> load;
    bool download = false;
    bool useBackgroundDownloadSession = false;
};

}  // namespace lyrebox
