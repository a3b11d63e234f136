#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs(TOLVANE_VERSION "\n", stdout);
        return 0;
    }
    std::fputs("OVERVIEW: Local speech-to-text and transcript library.\n\n"
               "USAGE: tolvane-cli <subcommand>\n\n"
               "OPTIONS:\n  --version               Show the version.\n"
               "  -h, --help              Show help information.\n",
               stdout);
    return 0;
}
