#include "cli/services/CLIRecordLookup.hpp"

#include "core/dictation/Dictation.hpp"
#include "core/dictation/DictationRepository.hpp"
#include "core/transcription/Transcription.hpp"
#include "core/transcription/TranscriptionRepository.hpp"
#include "platform/text/Text.hpp"

#include <algorithm>

namespace tolvane {

namespace {

// "-", 0-9, a-f, A-F and their full-width forms.
bool isUUIDPrefixCharacter(std::string_view character) {
    const std::u32string scalars = platform::toUTF32(character);
    if (scalars.size() != 1) return false;
    const char32_t c = scalars.front();
    return c == U'-' || (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F') ||
           (c >= U'\uFF10' && c <= U'\uFF19') || (c >= U'\uFF21' && c <= U'\uFF26') ||
           (c >= U'\uFF41' && c <= U'\uFF46');
}

bool allUUIDPrefixCharacters(const std::vector<std::string>& characters) {
    return std::all_of(characters.begin(), characters.end(),
                       [](const std::string& character) { return isUUIDPrefixCharacter(character); });
}

// Steps shared by every finder: the trimmed reference, refused when empty.
std::string trimmedReference(std::string_view reference) {
    std::string trimmed = platform::trimmed(reference);
    if (trimmed.empty()) throw CLILookupError::emptyID();
    return trimmed;
}

// Nothing matched: the short-prefix error where it applies, else not found.
[[noreturn]] void throwNothingFound(const std::string& reference, std::string message) {
    if (auto shortPrefix = shortUUIDPrefixErrorIfApplicable(reference)) throw *shortPrefix;
    throw CLILookupError::notFound(std::move(message));
}

bool canonicalIDHasPrefix(const UUID& id, std::string_view lowercasedPrefix) {
    return id.lowercasedString().starts_with(lowercasedPrefix);
}

}  // namespace

std::optional<CLILookupError> shortUUIDPrefixErrorIfApplicable(std::string_view reference) {
    const std::string trimmed = platform::trimmed(reference);
    if (trimmed.empty()) return std::nullopt;
    const auto characters = platform::graphemes(trimmed);
    if (characters.size() > 3 || !allUUIDPrefixCharacters(characters)) return std::nullopt;
    return CLILookupError::shortUUIDPrefix(cliMinimumUUIDPrefixLength);
}

bool looksLikeUUIDPrefix(std::string_view lowercasedReference) {
    const auto characters = platform::graphemes(lowercasedReference);
    return characters.size() >= static_cast<std::size_t>(cliMinimumUUIDPrefixLength) &&
           allUUIDPrefixCharacters(characters);
}

Transcription findTranscription(std::string_view id, TranscriptionRepository& repo) {
    const std::string reference = trimmedReference(id);
    if (const auto uuid = UUID::fromString(reference)) {
        if (auto transcription = repo.fetch(*uuid)) return std::move(*transcription);
    }
    const std::string lowered = platform::lowercased(reference);
    if (looksLikeUUIDPrefix(lowered)) {
        auto matches = repo.fetchByIDPrefix(lowered);
        if (matches.size() == 1) return std::move(matches.front());
        if (matches.size() > 1) {
            throw CLILookupError::ambiguous("Multiple transcriptions match '" + reference + "'. Be more specific.");
        }
    }
    auto named = repo.fetchByFileName(lowered);
    if (named.size() == 1) return std::move(named.front());
    if (named.size() > 1) {
        throw CLILookupError::ambiguous("Multiple transcriptions named '" + reference + "'. Use ID instead.");
    }
    throwNothingFound(reference, "No transcription matching '" + reference + "'");
}

Transcription findMeeting(std::string_view idOrName, TranscriptionRepository& repo) {
    const std::string reference = trimmedReference(idOrName);
    if (const auto uuid = UUID::fromString(reference)) {
        if (auto transcription = repo.fetch(*uuid); transcription && transcription->sourceType == TranscriptionSourceType::meeting) {
            return std::move(*transcription);
        }
    }
    const std::string lowered = platform::lowercased(reference);
    if (looksLikeUUIDPrefix(lowered)) {
        auto matches = repo.fetchBySourceTypeWithIDPrefix(TranscriptionSourceType::meeting, lowered);
        if (matches.size() == 1) return std::move(matches.front());
        if (matches.size() > 1) {
            throw CLILookupError::ambiguous("Multiple meetings match '" + reference + "'. Be more specific.");
        }
    }
    auto named = repo.fetchBySourceTypeWithFileName(TranscriptionSourceType::meeting, reference);
    if (named.size() == 1) return std::move(named.front());
    if (named.size() > 1) {
        throw CLILookupError::ambiguous("Multiple meetings named '" + reference + "'. Use ID instead.");
    }
    throwNothingFound(reference, "No meeting matching '" + reference + "'");
}

Dictation findDictation(std::string_view id, DictationRepositoryProtocol& repo) {
    const std::string reference = trimmedReference(id);
    if (const auto uuid = UUID::fromString(reference)) {
        if (auto dictation = repo.fetch(*uuid)) return std::move(*dictation);
    }
    const std::string lowered = platform::lowercased(reference);
    const std::string notFound = "No dictation matching '" + reference + "'";
    if (!looksLikeUUIDPrefix(lowered)) throwNothingFound(reference, notFound);
    std::vector<Dictation> matches;
    for (auto& dictation : repo.fetchAll(std::nullopt)) {
        if (canonicalIDHasPrefix(dictation.id, lowered)) matches.push_back(std::move(dictation));
    }
    if (matches.size() == 1) return std::move(matches.front());
    if (matches.size() > 1) {
        throw CLILookupError::ambiguous("Multiple dictations match '" + reference + "'. Be more specific.");
    }
    throw CLILookupError::notFound(notFound);
}

Prompt findPrompt(std::string_view idOrName, const std::function<std::optional<Prompt>(const UUID&)>& fetch,
                  const std::function<std::vector<Prompt>()>& fetchAll, std::optional<Prompt::Category> category,
                  const std::optional<std::vector<Prompt::Category>>& categories) {
    const auto qualifies = [&](const Prompt& prompt) {
        if (categories) return std::find(categories->begin(), categories->end(), prompt.category) != categories->end();
        if (category) return prompt.category == *category;
        return true;
    };
    const std::string reference = trimmedReference(idOrName);
    if (const auto uuid = UUID::fromString(reference)) {
        if (auto prompt = fetch(*uuid); prompt && qualifies(*prompt)) return std::move(*prompt);
    }
    std::vector<Prompt> candidates;
    for (auto& prompt : fetchAll()) {
        if (qualifies(prompt)) candidates.push_back(std::move(prompt));
    }
    const std::string lowered = platform::lowercased(reference);
    if (looksLikeUUIDPrefix(lowered)) {
        std::vector<const Prompt*> matches;
        for (const auto& prompt : candidates) {
            if (canonicalIDHasPrefix(prompt.id, lowered)) matches.push_back(&prompt);
        }
        if (matches.size() == 1) return *matches.front();
        if (matches.size() > 1) {
            throw CLILookupError::ambiguous("Multiple prompts match '" + reference +
                                            "' as ID prefix. Be more specific.");
        }
    }
    std::vector<const Prompt*> named;
    for (const auto& prompt : candidates) {
        if (platform::lowercased(prompt.name) == lowered) named.push_back(&prompt);
    }
    if (named.size() == 1) return *named.front();
    if (named.size() > 1) {
        throw CLILookupError::ambiguous("Multiple prompts named '" + reference + "'. Use ID instead.");
    }
    throwNothingFound(reference, "No prompt matching '" + reference + "'");
}

}  // namespace tolvane
