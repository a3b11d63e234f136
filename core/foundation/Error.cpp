#include "core/foundation/Error.hpp"

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace tolvane {

const char* Error::what() const noexcept {
    try {
        whatCache_ = description();
        return whatCache_.c_str();
    } catch (...) {
        return "error";
    }
}

bool Error::isEqual(const Error& other) const {
    return typeName() == other.typeName() && caseName() == other.caseName() &&
           description() == other.description();
}

std::string CancellationError::description() const { return "The operation was cancelled."; }

void fatal(std::string_view message) {
    std::string line = "Fatal error: ";
    line.append(message);
    line.push_back('\n');
    // One write per line on standard error.
    [[maybe_unused]] auto n = ::write(STDERR_FILENO, line.data(), line.size());
    std::abort();
}

}  // namespace tolvane
