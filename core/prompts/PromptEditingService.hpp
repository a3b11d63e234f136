#pragma once
// The one writer of prompts and their versions.
//
// A prompt's text, settings and model override live in versions; the prompt
// row points at its active one. Saving writes a new version only when one of
// those three differs from the active version (settings compared in their
// normalised form), so metadata edits never grow the history. A built-in
// prompt whose text or name the user changed is marked customised once
// (`userCustomizedAt`), which keeps later builds from overwriting it.
// Transform prompts never store auto-run or the meeting-notes switch.
//
// Each public operation is one write transaction on the queue; the static
// forms run inside a caller's write transaction. Failures: PromptEditingError,
// PromptInferenceSettingsValidationError, and database errors (a duplicate
// live name is the table's constraint error).

#include "base/UUID.hpp"
#include "core/prompts/Prompt.hpp"
#include "core/prompts/PromptEditingError.hpp"
#include "core/prompts/PromptVersion.hpp"

#include <memory>
#include <optional>
#include <string>

namespace tolvane {

class Database;
class DatabaseQueue;

class PromptEditingService {
public:
    explicit PromptEditingService(std::shared_ptr<DatabaseQueue> dbQueue) : dbQueue_(std::move(dbQueue)) {}

    // Creates the prompt when no row has its id; otherwise updates it (see
    // above). Returns the prompt as stored.
    Prompt save(const Prompt& prompt, PromptVersion::Origin origin, const std::optional<std::string>& changeNote);
    // Makes a copy of an old version active again as a new version with
    // origin `restore`, even when nothing differs.
    Prompt restore(const UUID& promptId, const UUID& versionId, const std::optional<std::string>& changeNote);
    // Sets `deletedAt`; false when the prompt is missing or already deleted.
    bool softDelete(const UUID& id);
    // Clears `deletedAt`, renaming to "<name> (Restored)", "<name> (Restored 2)",
    // ... when a live prompt took the name; false when missing or not deleted.
    bool restoreDeleted(const UUID& id);

    struct SaveOptions {
        PromptVersion::Origin origin = PromptVersion::Origin::user;
        std::optional<std::string> changeNote;
        // Write a version even when text, settings and override are unchanged.
        bool forceNewVersion = false;
    };
    static Prompt save(const Prompt& prompt, const SaveOptions& options, Database& db);
    // The first save: version 1, the prompt row and its default meeting policy.
    static Prompt createNew(const Prompt& prompt, PromptVersion::Origin origin, Database& db);

private:
    std::shared_ptr<DatabaseQueue> dbQueue_;
};

}  // namespace tolvane
