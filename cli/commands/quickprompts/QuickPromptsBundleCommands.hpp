#pragma once
// `quick-prompts restore-defaults`, `export` and `import`: the built-ins back
// to their canonical content, the prompts out as a "tolvane.quick_prompts"
// bundle, and a bundle in (merge or replace, with a confirmation before a
// replace).

#include "cli/commands/quickprompts/QuickPromptsCommand.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class ReplacementFile;
}

namespace tolvane {

// Writes the bytes of an export into the file that will replace the target.
using QuickPromptExportWriter = std::function<void(platform::ReplacementFile& file, std::string_view data)>;

// Writes `data` as the file `destination` (no line feed added): through a
// temporary file in the same folder that replaces it, so a failed write
// leaves the previous file as it was; in place only when no temporary file
// can be made there. Throws QuickPromptCLIError writeFailed naming `typedPath`.
void writeQuickPromptExport(const std::filesystem::path& destination, std::string_view data,
                            const std::string& typedPath, const QuickPromptExportWriter& writer = {});

class QuickPromptsRestoreDefaultsCommand final : public QuickPromptsSubcommand {
public:
    [[nodiscard]] CommandConfiguration configuration() const override;
    void defineArguments(ArgumentSet& arguments) override;

protected:
    void runBody() override;

private:
    std::optional<std::string> id_;
};

class QuickPromptsExportCommand final : public QuickPromptsSubcommand {
public:
    [[nodiscard]] CommandConfiguration configuration() const override;
    void defineArguments(ArgumentSet& arguments) override;

protected:
    void runBody() override;

private:
    std::optional<std::string> out_;
    std::optional<bool> pinned_;
    bool includeBuiltins_ = false;
};

class QuickPromptsImportCommand final : public QuickPromptsSubcommand {
public:
    [[nodiscard]] CommandConfiguration configuration() const override;
    void defineArguments(ArgumentSet& arguments) override;

protected:
    void runBody() override;

private:
    std::string path_;
    std::string mode_ = "merge";
    bool dryRun_ = false;
    bool yes_ = false;
};

}  // namespace tolvane
