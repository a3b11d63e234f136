#include "cli/contract/CLITransformsError.hpp"

namespace tolvane {

namespace {

// Typographic quotes around a name: “name”.
std::string curlyQuoted(const std::string& text) { return "\u201C" + text + "\u201D"; }

std::string joinedWithCommas(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += items[i];
    }
    return out;
}

}  // namespace

std::string CLITransformsError::description() const {
    switch (kind_) {
    case Kind::notFound: return "No Transform found matching " + curlyQuoted(first_) + ".";
    case Kind::ambiguous:
        return curlyQuoted(first_) + " matches multiple Transforms: " + joinedWithCommas(names_) +
               ". Use a longer ID prefix.";
    case Kind::duplicateName: return "A prompt named " + curlyQuoted(first_) + " already exists.";
    case Kind::invalidShortcut:
        return "Couldn't parse shortcut " + curlyQuoted(first_) +
               ". Try forms like 'opt+1', 'cmd+shift+P', 'ctrl+opt+space'.";
    case Kind::duplicateShortcut:
        return "Shortcut " + curlyQuoted(first_) + " is already used by Transform " + curlyQuoted(second_) + ".";
    case Kind::shortcutConflictsWithAppHotkey:
        return "Shortcut " + curlyQuoted(first_) + " conflicts with your " + second_ + " hotkey.";
    case Kind::deleteBuiltIn:
        return "Built-in Transform " + curlyQuoted(first_) + " cannot be deleted. Hide it instead.";
    case Kind::shortcutMissingModifier: return "Shortcut must include a modifier key (cmd, opt, ctrl, or shift).";
    case Kind::shortcutMacOSDeadKey: return "This shortcut produces a special character on Mac. Pick another combo.";
    }
    return {};
}

CLITransformHistoryError CLITransformHistoryError::ambiguous(std::string input, std::vector<std::string> matches) {
    CLITransformHistoryError error(Kind::ambiguous, std::move(input));
    error.matches_ = std::move(matches);
    return error;
}

CLITransformHistoryError CLITransformHistoryError::invalidPrefix(int minimumLength, std::string provided,
                                                                 InvalidPrefixReason reason) {
    CLITransformHistoryError error(Kind::invalidPrefix, std::move(provided));
    error.minimumLength_ = minimumLength;
    error.reason_ = reason;
    return error;
}

std::string CLITransformHistoryError::description() const {
    switch (kind_) {
    case Kind::notFound: return "No Transform history item matching '" + text_ + "'";
    case Kind::ambiguous:
        return "Ambiguous Transform history ID '" + text_ + "' (matches: " + joinedWithCommas(matches_) + ")";
    case Kind::invalidPrefix:
        if (reason_ == InvalidPrefixReason::tooShort) {
            return "Transform history ID prefix '" + text_ + "' is too short. Use at least " +
                   std::to_string(minimumLength_) + " hex characters.";
        }
        return "Transform history ID prefix '" + text_ + "' contains non-hex characters. Use " +
               std::to_string(minimumLength_) + "+ hex characters (0-9, a-f), optionally with hyphens.";
    case Kind::deleteFailed: return "Failed to delete Transform history item '" + text_ + "'";
    }
    return {};
}

}  // namespace tolvane
