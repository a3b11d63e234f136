#include "core/stt/runtime/STTRuntimeSupport.hpp"

#include "core/telemetry/TelemetryErrorClassifier.hpp"

#include "platform/net/SystemError.hpp"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace tolvane::sttruntime {

namespace {

std::string demangled(const std::type_info& type) {
    int status = 0;
    const std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                      std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

}  // namespace

std::string errorTypeName(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Error& known) {
        return known.typeName();
    } catch (const std::exception& other) {
        return demangled(typeid(other));
    } catch (...) {
        return "Unknown";
    }
}

std::string diagnosticsErrorFields(const std::exception_ptr& error) {
    long code = 0;
    try {
        std::rethrow_exception(error);
    } catch (const platform::SystemError& system) {
        code = system.code();
    } catch (...) {
    }
    return "error_type=" + TelemetryErrorClassifier::classify(error) + " bridged_error_code=" + std::to_string(code);
}

std::string fixedSeconds(double seconds, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, seconds);
    return buffer;
}

}  // namespace tolvane::sttruntime
