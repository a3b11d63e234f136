#pragma once
// Small helpers shared by the runtime's source files; not for other callers.

#include "base/Error.hpp"

#include <exception>
#include <stop_token>
#include <string>

namespace tolvane::sttruntime {

inline void checkCancellation(const std::stop_token& stop) {
    if (stop.stop_requested()) throw CancellationError();
}

// The failure's user-facing sentence.
using tolvane::describeError;
// The name of the failure's type: `typeName()` of our errors, else the
// demangled C++ type name.
[[nodiscard]] std::string errorTypeName(const std::exception_ptr& error);
// The classified type and the numeric code the error carries (0 when it
// carries none), as the audio capture diagnostics log writes them.
[[nodiscard]] std::string diagnosticsErrorFields(const std::exception_ptr& error);
// Seconds with a fixed number of decimals.
[[nodiscard]] std::string fixedSeconds(double seconds, int decimals);

}  // namespace tolvane::sttruntime
