#include "core/media/AudioProcessor.hpp"

#include <utility>

namespace tolvane {

AudioProcessor::AudioProcessor() : converter_(std::make_shared<AudioFileConverter>()) {}

AudioProcessor::AudioProcessor(std::shared_ptr<AudioFileConverting> converter) : converter_(std::move(converter)) {}

std::filesystem::path AudioProcessor::convert(const std::filesystem::path& fileURL,
                                              std::optional<std::int64_t> audioTrackOrdinal, std::stop_token stop) {
    return converter_->convert(fileURL, audioTrackOrdinal, std::move(stop));
}

std::filesystem::path AudioProcessor::convert(const std::filesystem::path& fileURL,
                                              std::optional<std::int64_t> audioTrackOrdinal,
                                              const ConversionProgress& onProgress, std::stop_token stop) {
    return converter_->convert(fileURL, audioTrackOrdinal, onProgress, std::move(stop));
}

}  // namespace tolvane
