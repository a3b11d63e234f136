// The README's list of commands against the program: every command that the
// top-level help shows, in its order, marked "not built yet" exactly when
// this build answers that the command is not available.

#include "cli/CLI.hpp"
#include "cli/runner/UnavailableCommand.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvane {
namespace {

struct ReadmeCommandRow {
    std::string name;
    bool notBuilt = false;
    bool operator==(const ReadmeCommandRow&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ReadmeCommandRow& row) {
    return out << row.name << (row.notBuilt ? " (not built yet)" : "");
}

// The rows "| `name` | text |" of the README's "## Commands" section.
std::vector<ReadmeCommandRow> readmeCommandRows() {
    const char* source = std::getenv("TOLVANE_SOURCE_DIR");
    if (source == nullptr) throw std::runtime_error("TOLVANE_SOURCE_DIR is not set");
    std::ifstream file(std::string(source) + "/README.md");
    std::vector<ReadmeCommandRow> rows;
    bool inSection = false;
    for (std::string line; std::getline(file, line);) {
        if (line.starts_with("## ")) inSection = line == "## Commands";
        if (!inSection || !line.starts_with("| `")) continue;
        const auto end = line.find('`', 3);
        rows.push_back({line.substr(3, end - 3), line.find("*not built yet*") != std::string::npos});
    }
    return rows;
}

TEST(ReadmeCommandListTest, MarksExactlyTheCommandsThisBuildLacks) {
    std::vector<ReadmeCommandRow> program;
    for (const auto& factory : CLI::subcommands()) {
        const auto command = factory();
        const auto configuration = command->configuration();
        if (!configuration.shouldDisplay) continue;
        program.push_back({configuration.commandName, dynamic_cast<UnavailableCommand*>(command.get()) != nullptr});
    }
    EXPECT_EQ(readmeCommandRows(), program);
}

}  // namespace
}  // namespace tolvane
