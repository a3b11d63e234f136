#pragma once
// `tolvane-cli vocab words`: list, add, switch on or off, and delete the
// custom words of the shared database. The human listing ends with the line
// that tells whether the application's default engine boosts recognition
// with the vocabulary. `list` is the default subcommand.

#include "cli/services/DatabaseSubcommand.hpp"
#include "core/text/CustomWord.hpp"
#include "platform/preferences/PreferencesDomain.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

class VocabWordsCommand final : public ParsableCommand {
public:
    [[nodiscard]] CommandConfiguration configuration() const override;

    class ListWords;
    class AddWord;
    class SetWord;
    class DeleteWord;

    // The one word the typed id or id prefix names (VocabCommand.hpp).
    [[nodiscard]] static CustomWord resolveWord(const std::string& id, const std::vector<CustomWord>& words,
                                                std::size_t minimumPrefixLength);
    // "Custom vocabulary: <title> - <detail>" for the engine, model variants
    // and boosting preference stored in `defaults`.
    [[nodiscard]] static std::string recognitionBoostingStatusLine(const platform::PreferencesDomain& defaults);
};

class VocabWordsCommand::ListWords final : public DatabaseSubcommand {
public:
    [[nodiscard]] CommandConfiguration configuration() const override;
    void defineArguments(ArgumentSet& arguments) override;

protected:
    void runBody() override;

private:
    std::string source_ = "all";
};

class VocabWordsCommand::AddWord final : public DatabaseSubcommand {
public:
    [[nodiscard]] CommandConfiguration configuration() const override;
    void defineArguments(ArgumentSet& arguments) override;

protected:
    void runBody() override;

private:
    std::string word_;
    std::optional<std::string> replacement_;
};

class VocabWordsCommand::SetWord final : public DatabaseSubcommand {
public:
    [[nodiscard]] CommandConfiguration configuration() const override;
    void defineArguments(ArgumentSet& arguments) override;
    void validate() override;

protected:
    void runBody() override;

private:
    std::string id_;
    bool enabled_ = false;
    bool disabled_ = false;
};

class VocabWordsCommand::DeleteWord final : public DatabaseSubcommand {
public:
    [[nodiscard]] CommandConfiguration configuration() const override;
    void defineArguments(ArgumentSet& arguments) override;

protected:
    void runBody() override;

private:
    std::string id_;
};

}  // namespace tolvane
