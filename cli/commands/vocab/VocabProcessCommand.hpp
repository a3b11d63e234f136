#pragma once
// `tolvane-cli vocab process <text>`: runs the clean text pipeline on the
// text as typed, with the enabled custom words and snippets of the database
// and the user's "removeUmFiller" and "spokenPunctuationEnabled" preferences,
// always in sentence style, and prints the result. Like a dictation it counts
// one use of every snippet it expanded (or whose trailing trigger it took; no
// key is sent). `--copy` also puts the result on the general pasteboard.
// There is no JSON form: failures are reported by the root.

#include "cli/runner/ParsableCommand.hpp"

#include <optional>
#include <string>

namespace tolvane {

class VocabProcessCommand final : public ParsableCommand {
public:
    [[nodiscard]] CommandConfiguration configuration() const override;
    void defineArguments(ArgumentSet& arguments) override;
    void run() override;

private:
    std::string text_;
    bool copy_ = false;
    std::optional<std::string> database_;
};

}  // namespace tolvane
