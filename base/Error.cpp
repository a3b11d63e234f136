#include "base/Error.hpp"

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace tolvane {

Error& Error::operator=(const Error& other) noexcept {
    // Assignment needs the object to itself, so the old text can go.
    if (this != &other) delete whatCache_.exchange(nullptr, std::memory_order_acq_rel);
    return *this;
}

Error::~Error() { delete whatCache_.load(std::memory_order_acquire); }

const char* Error::what() const noexcept {
    if (const std::string* cached = whatCache_.load(std::memory_order_acquire)) return cached->c_str();
    try {
        auto* made = new std::string(description());
        std::string* expected = nullptr;
        if (whatCache_.compare_exchange_strong(expected, made, std::memory_order_acq_rel, std::memory_order_acquire)) {
            return made->c_str();
        }
        // Another thread published first; every caller sees that one text.
        delete made;
        return expected->c_str();
    } catch (...) {
        return "error";
    }
}

bool Error::isEqual(const Error& other) const {
    return typeName() == other.typeName() && caseName() == other.caseName() &&
           description() == other.description();
}

std::string CancellationError::description() const { return "The operation was cancelled."; }

bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

std::string describeError(const std::exception& error) {
    if (const auto* own = dynamic_cast<const Error*>(&error)) return own->description();
    return error.what();
}

std::string describeError(const std::exception_ptr& error) {
    if (!error) return "Unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return describeError(caught);
    } catch (...) {
        return "Unknown error";
    }
}

long bridgedErrorCode(const std::exception& error) {
    if (const auto* own = dynamic_cast<const Error*>(&error)) return own->bridgedCode();
    return 1;
}

long bridgedErrorCode(const std::exception_ptr& error) {
    if (!error) return 1;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return bridgedErrorCode(caught);
    } catch (...) {
        return 1;
    }
}

void fatal(std::string_view message) {
    std::string line = "Fatal error: ";
    line.append(message);
    line.push_back('\n');
    // One write per line on standard error.
    [[maybe_unused]] auto n = ::write(STDERR_FILENO, line.data(), line.size());
    std::abort();
}

}  // namespace tolvane
