#include "whisper/TranscriptionTimings.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "base/Date.hpp"
#include "whisper/RecordJSON.hpp"

namespace lyrebox {

namespace {

using TimingsField = double TranscriptionTimings::*;

// Every field with its JSON key, in field order: the one list that writing
// and reading walk.
constexpr std::array<std::pair<std::string_view, TimingsField>, 34> transcriptionTimingsKeys{{
    {"pipelineStart", &TranscriptionTimings::pipelineStart},
    {"firstTokenTime", &TranscriptionTimings::firstTokenTime},
    {"inputAudioSeconds", &TranscriptionTimings::inputAudioSeconds},
    {"modelLoading", &TranscriptionTimings::modelLoading},
    {"prewarmLoadTime", &TranscriptionTimings::prewarmLoadTime},
    {"encoderLoadTime", &TranscriptionTimings::encoderLoadTime},
    {"decoderLoadTime", &TranscriptionTimings::decoderLoadTime},
    {"encoderSpecializationTime", &TranscriptionTimings::encoderSpecializationTime},
    {"decoderSpecializationTime", &TranscriptionTimings::decoderSpecializationTime},
    {"tokenizerLoadTime", &TranscriptionTimings::tokenizerLoadTime},
    {"audioLoading", &TranscriptionTimings::audioLoading},
    {"audioProcessing", &TranscriptionTimings::audioProcessing},
    {"logmels", &TranscriptionTimings::logmels},
    {"encoding", &TranscriptionTimings::encoding},
    {"prefill", &TranscriptionTimings::prefill},
    {"decodingInit", &TranscriptionTimings::decodingInit},
    {"decodingLoop", &TranscriptionTimings::decodingLoop},
    {"decodingPredictions", &TranscriptionTimings::decodingPredictions},
    {"decodingFiltering", &TranscriptionTimings::decodingFiltering},
    {"decodingSampling", &TranscriptionTimings::decodingSampling},
    {"decodingFallback", &TranscriptionTimings::decodingFallback},
    {"decodingWindowing", &TranscriptionTimings::decodingWindowing},
    {"decodingKvCaching", &TranscriptionTimings::decodingKvCaching},
    {"decodingWordTimestamps", &TranscriptionTimings::decodingWordTimestamps},
    {"decodingNonPrediction", &TranscriptionTimings::decodingNonPrediction},
    {"totalAudioProcessingRuns", &TranscriptionTimings::totalAudioProcessingRuns},
    {"totalLogmelRuns", &TranscriptionTimings::totalLogmelRuns},
    {"totalEncodingRuns", &TranscriptionTimings::totalEncodingRuns},
    {"totalDecodingLoops", &TranscriptionTimings::totalDecodingLoops},
    {"totalKVUpdateRuns", &TranscriptionTimings::totalKVUpdateRuns},
    {"totalTimestampAlignmentRuns", &TranscriptionTimings::totalTimestampAlignmentRuns},
    {"totalDecodingFallbacks", &TranscriptionTimings::totalDecodingFallbacks},
    {"totalDecodingWindows", &TranscriptionTimings::totalDecodingWindows},
    {"fullPipeline", &TranscriptionTimings::fullPipeline},
}};

}  // namespace

TranscriptionTimings::TranscriptionTimings(const Stages& stages)
    : modelLoading(stages.modelLoading),
      prewarmLoadTime(stages.prewarmLoadTime),
      encoderLoadTime(stages.encoderLoadTime),
      decoderLoadTime(stages.decoderLoadTime),
      encoderSpecializationTime(stages.encoderSpecializationTime),
      decoderSpecializationTime(stages.decoderSpecializationTime),
      tokenizerLoadTime(stages.tokenizerLoadTime),
      audioLoading(stages.audioLoading),
      audioProcessing(stages.audioProcessing),
      logmels(stages.logmels),
      encoding(stages.encoding),
      prefill(stages.prefill),
      decodingInit(stages.decodingInit),
      decodingLoop(stages.decodingLoop),
      decodingPredictions(stages.decodingPredictions),
      decodingFiltering(stages.decodingFiltering),
      decodingSampling(stages.decodingSampling),
      decodingFallback(stages.decodingFallback),
      decodingWindowing(stages.decodingWindowing),
      decodingKvCaching(stages.decodingKvCaching),
      decodingWordTimestamps(stages.decodingTimestampAlignment),
      decodingNonPrediction(stages.decodingNonPrediction),
      totalAudioProcessingRuns(stages.totalAudioProcessingRuns),
      totalLogmelRuns(stages.totalLogmelRuns),
      totalEncodingRuns(stages.totalEncodingRuns),
      totalDecodingLoops(stages.totalDecodingLoops),
      totalKVUpdateRuns(stages.totalKVUpdateRuns),
      totalTimestampAlignmentRuns(stages.totalTimestampAlignmentRuns),
      totalDecodingFallbacks(stages.totalDecodingFallbacks),
      totalDecodingWindows(stages.totalDecodingWindows),
      fullPipeline(stages.fullPipeline) {}

double TranscriptionTimings::currentAbsoluteTime() { return tolvane::Date().secondsSinceReferenceDate(); }

nlohmann::ordered_json TranscriptionTimings::toJSON() const {
    nlohmann::ordered_json value = nlohmann::ordered_json::object();
    for (const auto& [key, field] : transcriptionTimingsKeys) value[std::string(key)] = this->*field;
    return value;
}

TranscriptionTimings TranscriptionTimings::fromJSON(const nlohmann::json& value) {
    const recordjson::Reader reader(value, "TranscriptionTimings");
    TranscriptionTimings timings;
    for (const auto& [key, field] : transcriptionTimingsKeys) timings.*field = reader.number(key);
    return timings;
}

}  // namespace lyrebox
