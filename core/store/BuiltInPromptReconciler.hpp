#pragma once
// Brings the built-in prompt rows in line with the definitions of this build
// (private to the store; run by DatabaseManager after every migration pass).

#include "core/prompts/KeyboardShortcut.hpp"
#include "core/prompts/Prompt.hpp"
#include "core/database/DatabaseQueue.hpp"

#include <map>
#include <optional>
#include <string>

namespace tolvane {

class BuiltInPromptReconciler {
public:
    // The whole reconciliation in one write transaction.
    static void reconcile(DatabaseQueue& queue, bool initializeMeetingNotesDefaults);
    // The same inside the caller's access. A row is updated only where a
    // value differs, so on an up-to-date library no statement writes.
    static void reconcile(Database& db, bool initializeMeetingNotesDefaults);

    // Inserts a prompt row built from a definition, its first version and,
    // for a result prompt, its 'all' meeting policy.
    static void insertCanonicalPrompt(const Prompt& prompt, Database& db);
    // The shortcut text a current built-in transform row should hold.
    [[nodiscard]] static std::optional<std::string> reconciledBuiltInTransformShortcut(const Prompt& existing,
                                                                                       const Prompt& canonical,
                                                                                       Database& db);
    // Whether a live transform prompt other than `excluding` holds `shortcut`.
    [[nodiscard]] static bool transformShortcutIsUsed(const KeyboardShortcut& shortcut, const UUID& excluding,
                                                      Database& db);
    // The shortcuts older builds gave the three shipped transforms.
    [[nodiscard]] static const std::map<std::string, KeyboardShortcut>& legacyTransformOptionDefaults();
};

}  // namespace tolvane
