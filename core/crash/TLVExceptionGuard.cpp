#include "core/crash/TLVExceptionGuard.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

extern "C" const char* const TLVPlatformExceptionErrorDomain = "com.tolvane.PlatformException";

namespace {

void copyText(char* target, std::size_t size, const char* text) {
    std::size_t index = 0;
    while (index + 1 < size && text[index] != '\0') {
        target[index] = text[index];
        ++index;
    }
    target[index] = '\0';
}

// The readable name of the exception being handled.
void currentExceptionName(char* target, std::size_t size) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (type == nullptr) {
        copyText(target, size, "std::exception");
        return;
    }
    int status = 0;
    char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    copyText(target, size, status == 0 && demangled != nullptr ? demangled : type->name());
    std::free(demangled);
}

void fill(TLVPlatformExceptionError* error, const char* reason) {
    if (error == nullptr) {
        return;
    }
    error->domain = TLVPlatformExceptionErrorDomain;
    error->code = 0;
    currentExceptionName(error->name, sizeof error->name);
    copyText(error->reason, sizeof error->reason, reason != nullptr && reason[0] != '\0' ? reason : "(no reason)");
    std::size_t position = 0;
    auto append = [&](const char* text) {
        while (*text != '\0' && position + 1 < sizeof error->localizedDescription) {
            error->localizedDescription[position++] = *text++;
        }
    };
    append(error->name);
    append(": ");
    append(error->reason);
    error->localizedDescription[position] = '\0';
}

}  // namespace

extern "C" bool TLVTryBlock(void (*block)(void* context), void* context, TLVPlatformExceptionError* error) {
    try {
        block(context);
        return true;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const std::exception& exception) {
        fill(error, exception.what());
    } catch (...) {
        fill(error, nullptr);
    }
    return false;
}
