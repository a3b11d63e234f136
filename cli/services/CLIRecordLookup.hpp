#pragma once
// Record lookup by identifier, prefix or name for commands that act on one
// saved record. A reference is trimmed; a full UUID is tried first, then a
// leading part of the id (at least 4 characters, hexadecimal digits and
// dashes), then the record's name where the kind has one. Every failure is a
// `CLILookupError` whose message commands show unchanged; repository errors
// pass through. The finders only read.

#include "cli/contract/CLILookupError.hpp"
#include "core/prompts/Prompt.hpp"

#include <concepts>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

struct Dictation;
struct Transcription;
class DictationRepositoryProtocol;
class TranscriptionRepository;

inline constexpr int cliMinimumUUIDPrefixLength = 4;

// For a trimmed, non-empty text of 1 to 3 characters that are all "-" or
// hexadecimal digits (full-width forms too): the short-prefix error.
[[nodiscard]] std::optional<CLILookupError> shortUUIDPrefixErrorIfApplicable(std::string_view reference);

// Whether a lower-cased reference has at least 4 characters, each "-" or a
// hexadecimal digit (full-width forms too). Characters are user-perceived
// characters.
[[nodiscard]] bool looksLikeUUIDPrefix(std::string_view lowercasedReference);

[[nodiscard]] Transcription findTranscription(std::string_view id, TranscriptionRepository& repo);
// Only transcriptions whose source type is `meeting` qualify.
[[nodiscard]] Transcription findMeeting(std::string_view idOrName, TranscriptionRepository& repo);
[[nodiscard]] Dictation findDictation(std::string_view id, DictationRepositoryProtocol& repo);

// The prompt finder over the two reads it needs: a live prompt by id, and
// every live prompt in the library's order. With `categories` given it
// decides and `category` is ignored; with only `category`, only that
// category qualifies; with neither, every prompt does.
[[nodiscard]] Prompt findPrompt(std::string_view idOrName,
                                const std::function<std::optional<Prompt>(const UUID&)>& fetch,
                                const std::function<std::vector<Prompt>()>& fetchAll,
                                std::optional<Prompt::Category> category = std::nullopt,
                                const std::optional<std::vector<Prompt::Category>>& categories = std::nullopt);

// The same over any prompt repository with `fetch(id)` and `fetchAll()`.
template <class Repository>
    requires requires(Repository& repo, const UUID& id) {
        { repo.fetch(id) } -> std::convertible_to<std::optional<Prompt>>;
        { repo.fetchAll() } -> std::convertible_to<std::vector<Prompt>>;
    }
[[nodiscard]] Prompt findPrompt(std::string_view idOrName, Repository& repo,
                                std::optional<Prompt::Category> category = std::nullopt,
                                const std::optional<std::vector<Prompt::Category>>& categories = std::nullopt) {
    return findPrompt(
        idOrName, [&repo](const UUID& id) -> std::optional<Prompt> { return repo.fetch(id); },
        [&repo]() -> std::vector<Prompt> { return repo.fetchAll(); }, category, categories);
}

}  // namespace tolvane
