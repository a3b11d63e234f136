#include "speech/asr/ChunkProcessor.hpp"

#include "speech/asr/ASRError.hpp"

namespace sonarith {

ASRResult ChunkProcessor::process(AsrManager& /*manager*/, std::chrono::steady_clock::time_point /*startTime*/,
                                  const ProgressHandler& /*progressHandler*/, std::optional<Language> /*language*/,
                                  std::stop_token /*stop*/) const {
    throw ASRError::processingFailed(std::string(unavailableMessage));
}

}  // namespace sonarith
