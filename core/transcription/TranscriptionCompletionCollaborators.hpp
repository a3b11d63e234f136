#pragma once
// What the completion step of the transcription service hands on to areas
// above it: the durable segments and knowledge layer of a saved transcript,
// the meeting artifact folder, the user's meeting automation hook and the
// generated meeting title. Each is optional; the command installs the ones
// that exist.

#include "base/UUID.hpp"
#include "core/prompts/PromptResult.hpp"
#include "core/transcription/Transcription.hpp"

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tolvane {

// Keeps the searchable segments and the knowledge card of a saved
// transcription current.
class KnowledgeLayerMutating {
public:
    virtual ~KnowledgeLayerMutating() = default;
    // In one write: what `SegmentRepositoryProtocol::replaceSegments` does,
    // and the transcription's knowledge card deleted. Throws the database error.
    virtual void replaceSegmentsAndInvalidateCard(const Transcription& transcription) = 0;
};

// The description of one written meeting artifact folder, as the JSON object
// the store wrote. The transcription service passes it to the hook unread.
struct MeetingArtifactSnapshot {
    NestedRecordJSON record;
    bool operator==(const MeetingArtifactSnapshot&) const = default;
};

// Writes the portable artifact folder of a saved meeting.
class MeetingArtifactStoring {
public:
    virtual ~MeetingArtifactStoring() = default;
    // `promptResults` are the stored prompt results of the transcription,
    // newest first. Throws the store's error.
    virtual MeetingArtifactSnapshot materialize(const Transcription& transcription,
                                                const std::vector<PromptResult>& promptResults,
                                                std::stop_token stop) = 0;
};

// Runs the user's automation program after a completed meeting.
class MeetingAutomationHookRunning {
public:
    virtual ~MeetingAutomationHookRunning() = default;
    // Never throws; whether and what runs is the runner's decision and its
    // outcome is the runner's to report.
    virtual void runCompletedMeetingHook(const Transcription& transcription, const MeetingArtifactSnapshot& artifact,
                                         std::stop_token stop) noexcept = 0;
};

// Gives a meeting a generated title.
class MeetingTitleGenerating {
public:
    virtual ~MeetingTitleGenerating() = default;
    // A title for the transcript, or none to keep `currentTitle`. Throws
    // only CancellationError.
    virtual std::optional<std::string> generateTitle(const std::string& transcript, const std::string& currentTitle,
                                                     std::stop_token stop) = 0;
};

}  // namespace tolvane
