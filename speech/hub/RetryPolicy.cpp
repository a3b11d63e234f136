#include "speech/hub/RetryPolicy.hpp"

#include "platform/net/SystemError.hpp"
#include "speech/hub/DownloadError.hpp"

#include <array>
#include <set>

namespace sonarith {

namespace {

constexpr std::string_view kCocoaErrorDomain = "NSCocoaErrorDomain";
constexpr long kUserCancelledCode = 3072;

constexpr std::array<long, 8> kTransientURLCodes = {
    platform::URLErrorCode::timedOut,          platform::URLErrorCode::cannotConnectToHost,
    platform::URLErrorCode::cannotFindHost,    platform::URLErrorCode::networkConnectionLost,
    platform::URLErrorCode::notConnectedToInternet, platform::URLErrorCode::dnsLookupFailed,
    platform::URLErrorCode::secureConnectionFailed, platform::URLErrorCode::resourceUnavailable,
};

template <typename Predicate>
bool caughtErrorMatches(const std::exception_ptr& error, Predicate predicate) {
    if (!error) {
        return false;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return predicate(e);
    } catch (...) {
        return false;
    }
}

}  // namespace

std::string RetryPolicy::RetryAfterHint::description() const {
    return underlying_ ? underlying_->description() : std::string("The server asked to retry later.");
}

bool RetryPolicy::isRetryable(const std::exception& error) {
    if (const auto* system = dynamic_cast<const platform::SystemError*>(&error); system && system->isURLError()) {
        for (long code : kTransientURLCodes) {
            if (system->code() == code) {
                return true;
            }
        }
        return false;
    }
    if (const auto* download = dynamic_cast<const DownloadError*>(&error)) {
        switch (download->kind()) {
            case DownloadError::Case::rateLimited:
            case DownloadError::Case::stalled:
            case DownloadError::Case::invalidArtifact: return true;
            case DownloadError::Case::downloadFailed: {
                const auto* status = dynamic_cast<const platform::SystemError*>(download->underlying().get());
                return status != nullptr && status->domain() == platform::HTTPErrorDomain && status->code() >= 500 &&
                       status->code() <= 599;
            }
            default: return false;
        }
    }
    return false;
}

bool RetryPolicy::isRetryable(const std::exception_ptr& error) {
    return caughtErrorMatches(error, [](const std::exception& e) { return isRetryable(e); });
}

bool RetryPolicy::isCancellation(const std::exception& error) {
    if (dynamic_cast<const tolvane::CancellationError*>(&error) != nullptr) {
        return true;
    }
    std::set<const void*> visited;
    const auto* current = dynamic_cast<const platform::SystemError*>(&error);
    while (current != nullptr && visited.insert(current).second) {
        if (current->isURLError(platform::URLErrorCode::cancelled)) {
            return true;
        }
        if (current->domain() == kCocoaErrorDomain && current->code() == kUserCancelledCode) {
            return true;
        }
        current = dynamic_cast<const platform::SystemError*>(current->underlying().get());
    }
    return false;
}

bool RetryPolicy::isCancellation(const std::exception_ptr& error) {
    return caughtErrorMatches(error, [](const std::exception& e) { return isCancellation(e); });
}

}  // namespace sonarith
