#pragma once
// `tolvane-cli quick-prompts`: the quick prompts of the live meeting Ask tab.
// `list` (the default), `show`, `add`, `set`, `delete`, `pin` and `unpin` work
// on single prompts; `restore-defaults`, `export` and `import`
// (QuickPromptsBundleCommands.hpp) on the whole set. Every rule of a write
// (built-in flag, group spelling, hidden prompts never pinned, sort order) is
// the repository's.

#include "cli/services/DatabaseSubcommand.hpp"
#include "core/prompts/QuickPrompt.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

class QuickPromptRepositoryProtocol;

// The prompt a user means: a full UUID, an id prefix of at least 4
// hexadecimal-or-hyphen characters, or a label in any letter case, in that
// order. Throws CLILookupError (empty, short prefix, ambiguous, not found);
// messages quote the trimmed text.
[[nodiscard]] QuickPrompt findQuickPrompt(std::string_view idOrLabel, QuickPromptRepositoryProtocol& repo);

// "  [pinned, built-in, hidden, group: CAPTURE]".
[[nodiscard]] std::string renderQuickPromptBadges(const QuickPrompt& prompt);

// The value of a `--pinned true|false` option; none for any other text.
[[nodiscard]] std::optional<bool> parseQuickPromptPinnedFilter(std::string_view text);

class QuickPromptsCommand final : public ParsableCommand {
public:
    [[nodiscard]] CommandConfiguration configuration() const override;
};

// The frame of every quick-prompts subcommand: `--json`, `--database`, and
// the repository on the database, opened when first asked for.
class QuickPromptsSubcommand : public DatabaseSubcommand {
protected:
    [[nodiscard]] QuickPromptRepositoryProtocol& repository();

private:
    std::shared_ptr<QuickPromptRepositoryProtocol> repository_;
};

class QuickPromptsListCommand final : public QuickPromptsSubcommand {
public:
    [[nodiscard]] CommandConfiguration configuration() const override;
    void defineArguments(ArgumentSet& arguments) override;

protected:
    void runBody() override;

private:
    std::optional<bool> pinned_;
    bool visibleOnly_ = false;
};

class QuickPromptsShowCommand final : public QuickPromptsSubcommand {
public:
    [[nodiscard]] CommandConfiguration configuration() const override;
    void defineArguments(ArgumentSet& arguments) override;

protected:
    void runBody() override;

private:
    std::string idOrLabel_;
};

class QuickPromptsAddCommand final : public QuickPromptsSubcommand {
public:
    [[nodiscard]] CommandConfiguration configuration() const override;
    void defineArguments(ArgumentSet& arguments) override;
    void validate() override;

protected:
    void runBody() override;

private:
    std::string label_;
    std::optional<std::string> prompt_;
    std::optional<std::string> fromFile_;
    std::optional<std::string> group_;
    bool hidden_ = false;
    bool pinned_ = false;
};

class QuickPromptsSetCommand final : public QuickPromptsSubcommand {
public:
    [[nodiscard]] CommandConfiguration configuration() const override;
    void defineArguments(ArgumentSet& arguments) override;
    void validate() override;

protected:
    void runBody() override;

private:
    std::string idOrLabel_;
    std::optional<std::string> label_;
    std::optional<std::string> prompt_;
    std::optional<std::string> group_;
    std::optional<long long> sortOrder_;
    bool visible_ = false;
    bool hidden_ = false;
};

class QuickPromptsDeleteCommand final : public QuickPromptsSubcommand {
public:
    [[nodiscard]] CommandConfiguration configuration() const override;
    void defineArguments(ArgumentSet& arguments) override;

protected:
    void runBody() override;

private:
    std::string idOrLabel_;
};

// `pin` and `unpin`: one procedure with the target state.
class QuickPromptsPinningCommand : public QuickPromptsSubcommand {
public:
    void defineArguments(ArgumentSet& arguments) final;

protected:
    explicit QuickPromptsPinningCommand(bool pin) : pin_(pin) {}
    void runBody() final;

private:
    bool pin_;
    std::string idOrLabel_;
};

class QuickPromptsPinCommand final : public QuickPromptsPinningCommand {
public:
    QuickPromptsPinCommand() : QuickPromptsPinningCommand(true) {}
    [[nodiscard]] CommandConfiguration configuration() const override;
};

class QuickPromptsUnpinCommand final : public QuickPromptsPinningCommand {
public:
    QuickPromptsUnpinCommand() : QuickPromptsPinningCommand(false) {}
    [[nodiscard]] CommandConfiguration configuration() const override;
};

}  // namespace tolvane
