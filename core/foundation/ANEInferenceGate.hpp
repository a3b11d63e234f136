#pragma once
// The process-wide gate around model predictions. Where the hardware needs
// one prediction at a time the gate serialises them through a permit; where
// it does not (every Linux machine) it lets everything through at once. The
// gate is not reentrant: an operation must not take the same gate again.

#include "base/AsyncPermit.hpp"

#include <cstddef>
#include <stop_token>
#include <type_traits>
#include <utility>

namespace tolvane {

class ANEInferenceGate {
public:
    explicit ANEInferenceGate(bool serializationRequired) : serializationRequired_(serializationRequired) {}
    ANEInferenceGate(const ANEInferenceGate&) = delete;
    ANEInferenceGate& operator=(const ANEInferenceGate&) = delete;

    // The one gate of the process, created on first use.
    static ANEInferenceGate& shared();
    // Whether this system needs predictions serialised: never on Linux.
    [[nodiscard]] static bool serializationRequiredForCurrentOS() { return false; }

    [[nodiscard]] bool serializationRequired() const { return serializationRequired_; }
    // The callers waiting for the permit now.
    [[nodiscard]] std::size_t waitingCount() const { return permit_.waitingCount(); }

    // Runs `operation` and returns its result or rethrows its error. When
    // serialising, waits for the permit first (a stop while waiting throws
    // `CancellationError` without running the operation) and always returns
    // the permit afterwards.
    template <class F>
    decltype(auto) withExclusiveAccess(F&& operation, std::stop_token stop = {}) {
        if (!serializationRequired_) return std::forward<F>(operation)();
        permit_.wait(stop);
        struct Release {
            AsyncPermit& permit;
            ~Release() { permit.signal(); }
        } release{permit_};
        return std::forward<F>(operation)();
    }

private:
    bool serializationRequired_;
    AsyncPermit permit_{1};
};

}  // namespace tolvane
