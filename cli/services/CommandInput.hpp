#pragma once
// Reading the input text of a command: standard input to its end, or a file.

#include <string>

namespace tolvane {

// Every byte of descriptor 0 up to end of file, unchanged (interrupted reads
// are retried). Throws std::system_error when reading fails.
[[nodiscard]] std::string readStandardInput();

// The whole file at `path` (a leading "~" expanded), which must hold
// well-formed UTF-8. Throws platform::FileError naming the expanded path.
[[nodiscard]] std::string readTextFile(const std::string& path);

// The whole input named by `path`. "-" is standard input, byte for byte,
// with each ill-formed UTF-8 byte replaced by U+FFFD (empty when standard
// input is empty). Any other path, a leading "~" expanded, is a file that
// must hold well-formed UTF-8; a missing or unreadable file, or one that is
// not UTF-8, throws platform::FileError naming the path. Nothing is trimmed.
[[nodiscard]] std::string readInput(const std::string& path);

}  // namespace tolvane
