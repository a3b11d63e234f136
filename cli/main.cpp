#include "cli/CLI.hpp"
#include "base/BackgroundTasks.hpp"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const int code = tolvane::CLI::main(arguments);
    std::fflush(stdout);
    tolvane::BackgroundTasks::shared().drain(std::chrono::seconds(2));
    return code;
}
