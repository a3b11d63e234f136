#include "cli/contract/QuickPromptCLIError.hpp"

namespace tolvane {

std::string QuickPromptCLIError::description() const {
    switch (kind_) {
    case Kind::cannotDeleteBuiltIn:
        return "Cannot delete built-in quick prompt '" + text_ +
               "'. Use `quick-prompts set <id> --hidden` to hide it instead.";
    case Kind::deleteFailed: return "Delete failed for quick prompt '" + text_ + "'.";
    case Kind::readFailed: return "Failed to read '" + text_ + "': " + underlying_;
    case Kind::writeFailed: return "Failed to write '" + text_ + "': " + underlying_;
    case Kind::importSchemaError: return "Import schema error: " + text_;
    case Kind::emptyBody: return "Prompt body is empty (provide --prompt, --from-file, or pipe via stdin).";
    case Kind::importCancelled: return "Import cancelled.";
    }
    return {};
}

}  // namespace tolvane
