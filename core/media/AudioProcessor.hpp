#pragma once
// The audio processor of the command line: media conversion only, handed on
// unchanged to the media file converter (FFmpeg).
//
//     auto processor = std::make_shared<AudioProcessor>();
//     std::filesystem::path wav = processor->convert(input, std::nullopt, stop);

#include "core/capture/AudioProcessorProtocol.hpp"
#include "core/media/AudioFileConverter.hpp"

#include <memory>

namespace tolvane {

class AudioProcessor final : public AudioProcessorProtocol {
public:
    // Converts with a new `AudioFileConverter`.
    AudioProcessor();
    explicit AudioProcessor(std::shared_ptr<AudioFileConverting> converter);

    std::filesystem::path convert(const std::filesystem::path& fileURL, std::optional<std::int64_t> audioTrackOrdinal,
                                  std::stop_token stop) override;
    std::filesystem::path convert(const std::filesystem::path& fileURL, std::optional<std::int64_t> audioTrackOrdinal,
                                  const ConversionProgress& onProgress, std::stop_token stop) override;

private:
    std::shared_ptr<AudioFileConverting> converter_;
};

}  // namespace tolvane
