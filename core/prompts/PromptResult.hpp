#pragma once
// One stored prompt result (table `summaries`): the text a prompt produced for
// a transcription, with the snapshots that tell how it was made (prompt text
// and version, meeting notes, settings, provider, model, output language, the
// transcript's correction revision and text hash).
//
// Row form: ids as 16-byte BLOBs, dates as UTC text, the settings snapshot as
// its JSON text, `includeMeetingNotesSnapshot` as 0/1.

#include "base/Date.hpp"
#include "base/UUID.hpp"
#include "core/records/PromptInferenceSettings.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tolvane {

class Row;
class Database;

struct PromptResult {
    UUID id;
    UUID transcriptionId;
    std::optional<UUID> promptId;
    std::optional<UUID> promptVersionId;
    std::string promptName;
    std::string promptContent;
    std::optional<std::string> extraInstructions;
    std::string content;
    std::optional<std::string> userNotesSnapshot;
    bool includeMeetingNotesSnapshot = false;
    std::optional<PromptInferenceSettings> inferenceSettingsSnapshot;
    std::optional<std::string> providerSnapshot;
    std::optional<std::string> modelSnapshot;
    std::optional<std::string> outputLanguagePolicySnapshot;
    std::optional<std::int64_t> sourceCorrectionRevision;
    std::optional<std::string> sourceTranscriptHash;
    std::optional<Date> contentEditedAt;
    Date createdAt;
    Date updatedAt;

    bool operator==(const PromptResult&) const = default;

    // Decodes a whole `summaries` row. Throws RowDecodingError, or a
    // decoding error of the settings snapshot.
    [[nodiscard]] static PromptResult fromRow(const Row& row);
    // Updates the row with this id, or inserts it when there is none.
    void save(Database& db) const;
};

}  // namespace tolvane
