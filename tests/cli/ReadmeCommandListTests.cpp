// The README's list of commands against the program: every command that the
// top-level help shows, in its order, marked "not built yet" exactly when
// this build answers that the command is not available. And its layout table
// against the tree: each top-level folder once.

#include "cli/CLI.hpp"
#include "cli/runner/UnavailableCommand.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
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

std::filesystem::path readmeSourceFolder() {
    const char* source = std::getenv("TOLVANE_SOURCE_DIR");
    if (source == nullptr) throw std::runtime_error("TOLVANE_SOURCE_DIR is not set");
    return source;
}

// The rows "| `name` | text |" of a "## " section of the README.
std::vector<ReadmeCommandRow> readmeTableRows(const std::string& section) {
    std::ifstream file(readmeSourceFolder() / "README.md");
    std::vector<ReadmeCommandRow> rows;
    bool inSection = false;
    for (std::string line; std::getline(file, line);) {
        if (line.starts_with("## ")) inSection = line == section;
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
    EXPECT_EQ(readmeTableRows("## Commands"), program);
}

// Each top-level folder of the tree once, as "name/" (build trees and
// hidden folders aside).
TEST(ReadmeLayoutTest, ListsEveryTopLevelFolderOnce) {
    std::vector<std::string> listed;
    for (const auto& row : readmeTableRows("## Layout")) listed.push_back(row.name);
    std::vector<std::string> folders;
    for (const auto& entry : std::filesystem::directory_iterator(readmeSourceFolder())) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_directory() || name.starts_with('.') || name.starts_with("build")) continue;
        folders.push_back(name + "/");
    }
    std::sort(folders.begin(), folders.end());
    std::vector<std::string> sorted = listed;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, folders);
}

}  // namespace
}  // namespace tolvane
