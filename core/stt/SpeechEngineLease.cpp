#include "core/stt/SpeechEngineLease.hpp"

#include "base/Error.hpp"

#include <nlohmann/json.hpp>

namespace tolvane {

namespace {

void requireSameEngine(const SpeechEngineSelection& selection, const SpeechEngineCapabilities& capabilities) {
    if (capabilities.key.engine() != selection.engine) {
        fatal("speech engine capabilities of " + capabilities.key.description() + " given for a " +
              std::string(rawValue(selection.engine)) + " selection");
    }
}

}  // namespace

SpeechEngineLease::SpeechEngineLease(UUID id, SpeechEngineSelection selection,
                                     std::optional<SpeechEngineCapabilities> capabilities)
    : id_(id), selection_(std::move(selection)), capabilities_(std::move(capabilities)) {
    if (capabilities_) requireSameEngine(selection_, *capabilities_);
}

SpeechEngineCapabilitySelection::SpeechEngineCapabilitySelection(SpeechEngineSelection selection,
                                                                 SpeechEngineCapabilities capabilities)
    : selection_(std::move(selection)), capabilities_(std::move(capabilities)) {
    requireSameEngine(selection_, capabilities_);
}

MeetingSpeechPlan MeetingSpeechPlan::resolve(const ResolveRequest& request) {
    MeetingSpeechPlan plan{std::nullopt, request.final};
    const auto& capabilities = request.liveCapabilities;
    if (request.liveTranscriptionEnabled && capabilities && capabilities->key.engine() == request.live.engine &&
        capabilities->providesWordTimestamps) {
        plan.preview = request.live;
    }
    return plan;
}

nlohmann::json MeetingSpeechPlan::toJSON() const {
    nlohmann::json object = {{"final", final.toJSON()}};
    if (preview) object["preview"] = preview->toJSON();
    return object;
}

std::optional<MeetingSpeechPlan> MeetingSpeechPlan::fromJSON(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto finalValue = value.find("final");
    if (finalValue == value.end()) return std::nullopt;
    auto decodedFinal = SpeechEngineSelection::fromJSON(*finalValue);
    if (!decodedFinal) return std::nullopt;
    MeetingSpeechPlan plan{std::nullopt, std::move(*decodedFinal)};
    const auto previewValue = value.find("preview");
    if (previewValue != value.end() && !previewValue->is_null()) {
        plan.preview = SpeechEngineSelection::fromJSON(*previewValue);
        if (!plan.preview) return std::nullopt;
    }
    return plan;
}

}  // namespace tolvane
