#include "cli/services/CommandInput.hpp"

#include "cli/services/CLISharedServices.hpp"
#include "platform/fs/FileError.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/text/Text.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tolvane {

std::string readStandardInput() {
    std::string data;
    char buffer[65536];
    for (;;) {
        const auto count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count == 0) return data;
        if (count < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "Couldn't read standard input");
        }
        data.append(buffer, static_cast<std::size_t>(count));
    }
}

std::string readInput(const std::string& path) {
    if (path == "-") {
        auto text = readStandardInput();
        if (isValidUTF8(text)) return text;
        return platform::toUTF8(platform::toUTF32(text));
    }
    return readTextFile(path);
}

std::string readTextFile(const std::string& path) {
    const std::filesystem::path file = expandingTildeInPath(path);
    auto text = platform::readFile(file);
    if (!isValidUTF8(text)) throw platform::FileError("read", file, EILSEQ, "The file is not valid UTF-8 text");
    return text;
}

}  // namespace tolvane
