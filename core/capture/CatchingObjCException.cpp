#include "core/capture/CatchingObjCException.hpp"

#include "core/crash/TLVExceptionGuard.hpp"
#include "platform/capture/PlatformException.hpp"

#include <exception>

namespace tolvane {

namespace {

struct CatchingObjCExceptionContext {
    const std::function<void()>* call;
    std::exception_ptr passedThrough;  // an error of ours, rethrown unchanged
};

void catchingObjCExceptionTrampoline(void* context) {
    auto* state = static_cast<CatchingObjCExceptionContext*>(context);
    try {
        (*state->call)();
    } catch (const platform::PlatformException&) {
        throw;  // the trap's business
    } catch (const Error&) {
        state->passedThrough = std::current_exception();
    }
}

}  // namespace

void catchingObjCException(const std::function<void()>& call) {
    CatchingObjCExceptionContext context{&call, nullptr};
    TLVPlatformExceptionError record{};
    const bool returned = TLVTryBlock(&catchingObjCExceptionTrampoline, &context, &record);
    if (context.passedThrough) std::rethrow_exception(context.passedThrough);
    if (returned) return;
    if (record.domain && record.localizedDescription[0] != 0) {
        throw CaughtPlatformExceptionError(record.domain, record.code, record.localizedDescription);
    }
    throw CaughtPlatformExceptionError(std::string(caughtPlatformExceptionFallbackDomain), 0, "Unknown Objective-C exception");
}

}  // namespace tolvane
