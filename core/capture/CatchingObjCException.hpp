#pragma once
// The exception trap around host audio calls: a `platform::PlatformException`
// (a misbehaving driver or sound server) thrown by the call becomes an
// ordinary error instead of ending the operation's thread.
//
//     catchingObjCException([&] { engine->installTap(4096, std::nullopt, block); });
//
// The call runs through the crash layer's `TLVTryBlock`. A caught exception
// becomes a `CaughtPlatformExceptionError` with the record `TLVTryBlock` hands
// back (its domain, code 0, "name: reason"), or, when it hands none back,
// domain "com.tolvane.objc-exception", code 0, "Unknown Objective-C
// exception". The project's own errors (and cancellation) pass through
// unchanged.

#include "base/Error.hpp"

#include <functional>
#include <optional>
#include <string>

namespace tolvane {

class CaughtPlatformExceptionError final : public Error {
public:
    CaughtPlatformExceptionError(std::string domain, long code, std::string description)
        : domain_(std::move(domain)), code_(code), description_(std::move(description)) {}

    [[nodiscard]] const std::string& domain() const { return domain_; }
    [[nodiscard]] long code() const { return code_; }

    [[nodiscard]] std::string description() const override { return description_; }
    [[nodiscard]] std::string typeName() const override { return "NSError"; }
    [[nodiscard]] std::string caseName() const override { return domain_ + "." + std::to_string(code_); }
    [[nodiscard]] long bridgedCode() const override { return code_; }

private:
    std::string domain_;
    long code_;
    std::string description_;
};

inline constexpr std::string_view caughtPlatformExceptionFallbackDomain = "com.tolvane.objc-exception";

// Runs `call` inside the trap.
void catchingObjCException(const std::function<void()>& call);

// The same for a call with a result.
template <class T>
T catchingObjCException(const std::function<T()>& call) {
    std::optional<T> result;
    catchingObjCException(std::function<void()>([&] { result.emplace(call()); }));
    if (!result) throw CaughtPlatformExceptionError(std::string(caughtPlatformExceptionFallbackDomain), 0,
                                                    "catchingObjCException produced no result");
    return std::move(*result);
}

}  // namespace tolvane
