#include "platform/loader/SharedLibrary.hpp"

#include <dlfcn.h>

namespace platform {

SharedLibrary SharedLibrary::open(std::initializer_list<const char*> names) {
    std::string lastName = "a shared library";
    std::string lastError = "no name given";
    for (const char* name : names) {
        // Never closed: the functions taken from it are used until exit.
        if (void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL)) return SharedLibrary(handle, name);
        lastName = name;
        const char* message = ::dlerror();
        lastError = message != nullptr ? message : "unknown error";
    }
    throw SharedLibraryError(lastName, lastError);
}

void* SharedLibrary::address(const char* symbolName) const {
    ::dlerror();
    void* found = ::dlsym(handle_, symbolName);
    if (found == nullptr) {
        const char* message = ::dlerror();
        throw SharedLibraryError(std::string(symbolName) + " from " + name_,
                                 message != nullptr ? message : "the symbol is null");
    }
    return found;
}

}  // namespace platform
