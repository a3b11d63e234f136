#pragma once
// The bundle commands of `tolvane-cli vocab`: `export` writes the vocabulary
// as a "tolvane.vocabulary" bundle, `import` previews or applies one under a
// conflict policy, `schema` describes the format. The hidden group
// `vocabulary` is the older path to the same three commands.

#include "cli/runner/ParsableCommand.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tolvane {

class VocabLegacyVocabularyCommand final : public ParsableCommand {
public:
    [[nodiscard]] CommandConfiguration configuration() const override;
};

class VocabExportCommand final : public ParsableCommand {
public:
    [[nodiscard]] CommandConfiguration configuration() const override;
    void defineArguments(ArgumentSet& arguments) override;
    void run() override;

private:
    std::optional<std::string> output_;
    std::optional<std::string> database_;
};

class VocabImportCommand final : public ParsableCommand {
public:
    [[nodiscard]] CommandConfiguration configuration() const override;
    void defineArguments(ArgumentSet& arguments) override;
    void run() override;

    // `  Words (12): "a", …, "j", and 2 more`; nothing for an empty list.
    [[nodiscard]] static std::optional<std::string> sampledListLine(const std::string& label,
                                                                    const std::vector<std::string>& items);

private:
    void runBody();

    std::optional<std::string> input_;
    std::string policy_ = "skip";
    bool dryRun_ = false;
    bool json_ = false;
    std::optional<std::string> database_;
};

class VocabSchemaCommand final : public ParsableCommand {
public:
    [[nodiscard]] CommandConfiguration configuration() const override;
    void defineArguments(ArgumentSet& arguments) override;
    void run() override;

private:
    bool json_ = false;
};

}  // namespace tolvane
