#include "tests/support/FailureText.hpp"

#include "base/Error.hpp"

namespace tolvane::testing {

std::string failureOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const tolvane::Error& error) {
        return error.description();
    }
    return "no error";
}

}  // namespace tolvane::testing
