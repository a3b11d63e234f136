#pragma once
// `tolvane-cli vocab` (alias `flow`): the user's vocabulary on the command
// line. Its subcommands are `process` (VocabProcessCommand.hpp), `words`
// (VocabWordsCommand.hpp), `snippets` (VocabSnippetsCommand.hpp), and the
// bundle commands `export`, `import`, `schema` with the hidden
// compatibility group `vocabulary`. The group has no default subcommand:
// alone it prints its help.

#include "cli/runner/ParsableCommand.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

class UUID;

class VocabCommand final : public ParsableCommand {
public:
    [[nodiscard]] CommandConfiguration configuration() const override;
};

// The lookup of `vocab words` and `vocab snippets` by typed id: the typed
// text, trimmed of white space and line breaks and lower-cased, must have at
// least `minimumPrefixLength` characters (else a `ValidationError` "ID prefix
// must be at least 4 characters.") and begin the lower-case canonical text of
// exactly one id, hyphens included. Answers that id's index in `ids`; throws
// `VocabError` "No <singular> matching '<typed>'" or "Multiple <plural> match
// '<typed>'. Be more specific.", quoting the text as typed.
[[nodiscard]] std::size_t resolveVocabularyID(const std::string& typed, const std::vector<UUID>& ids,
                                              std::size_t minimumPrefixLength, std::string_view singular,
                                              std::string_view plural);

}  // namespace tolvane
