#pragma once
// `tolvane-cli vocab snippets`: list, add, edit and delete the text snippets
// of the shared database, the twin of `vocab words` (same frame, lookup and
// errors). The listing shows use counts; a snippet's key action is never set
// or changed here. `list` is the default subcommand.

#include "cli/services/DatabaseSubcommand.hpp"
#include "core/text/TextSnippet.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

class VocabSnippetsCommand final : public ParsableCommand {
public:
    [[nodiscard]] CommandConfiguration configuration() const override;

    class ListSnippets;
    class AddSnippet;
    class EditSnippet;
    class DeleteSnippet;

    // The one snippet the typed id or id prefix names (VocabCommand.hpp).
    [[nodiscard]] static TextSnippet resolveSnippet(const std::string& id, const std::vector<TextSnippet>& snippets,
                                                    std::size_t minimumPrefixLength);
};

class VocabSnippetsCommand::ListSnippets final : public DatabaseSubcommand {
public:
    [[nodiscard]] CommandConfiguration configuration() const override;
    void defineArguments(ArgumentSet& arguments) override;

protected:
    void runBody() override;
};

class VocabSnippetsCommand::AddSnippet final : public DatabaseSubcommand {
public:
    [[nodiscard]] CommandConfiguration configuration() const override;
    void defineArguments(ArgumentSet& arguments) override;

protected:
    void runBody() override;

private:
    std::string trigger_;
    std::string expansion_;
};

// Checks in this order, writing nothing on the first failure: something to
// change (before the database is opened), the id, a trigger not blank and
// not another snippet's (letter case ignored), an expansion not blank. The
// expansion loses surrounding spaces and tabs, keeps line breaks, and each
// backslash-n typed in it becomes a line break.
class VocabSnippetsCommand::EditSnippet final : public DatabaseSubcommand {
public:
    [[nodiscard]] CommandConfiguration configuration() const override;
    void defineArguments(ArgumentSet& arguments) override;
    void validate() override;

protected:
    void runBody() override;

private:
    std::string id_;
    std::optional<std::string> trigger_;
    std::optional<std::string> expansion_;
    bool enabled_ = false;
    bool disabled_ = false;
};

class VocabSnippetsCommand::DeleteSnippet final : public DatabaseSubcommand {
public:
    [[nodiscard]] CommandConfiguration configuration() const override;
    void defineArguments(ArgumentSet& arguments) override;

protected:
    void runBody() override;

private:
    std::string id_;
};

}  // namespace tolvane
