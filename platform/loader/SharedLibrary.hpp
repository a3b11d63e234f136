#pragma once
// A shared library opened while the program runs instead of when it starts.
// The heavy libraries that only some paths need (the network stack, the
// linear algebra behind the model runtime, the cryptography) are reached
// through one table of functions each, filled from a `SharedLibrary` the
// first time the table is used, so that a command that never needs them does
// not pay for loading them:
//
//     struct Zlib {
//         decltype(&::crc32) crc32;
//     };
//     const Zlib& zlib() {
//         static const Zlib table = [] {
//             const auto library = platform::SharedLibrary::open({"libz.so.1"});
//             return Zlib{library.symbol<decltype(::crc32)>("crc32")};
//         }();
//         return table;
//     }
//
// A library stays loaded until the process ends, so the functions taken from
// it stay valid after the `SharedLibrary` value is gone.

#include "base/Error.hpp"

#include <initializer_list>
#include <string>

// The value of a version macro as text, for the file names of libraries
// opened by the major version their headers were built with:
// "libcrypto.so." TOLVANE_STRINGIFY(OPENSSL_SHLIB_VERSION).
#define TOLVANE_STRINGIFY_VALUE(value) #value
#define TOLVANE_STRINGIFY(value) TOLVANE_STRINGIFY_VALUE(value)

namespace platform {

// A library or one of its functions could not be loaded. Description:
// "Could not load <what>: <the loader's message>".
class SharedLibraryError final : public tolvane::Error {
public:
    SharedLibraryError(std::string what, std::string detail) : what_(std::move(what)), detail_(std::move(detail)) {}
    [[nodiscard]] std::string description() const override { return "Could not load " + what_ + ": " + detail_; }
    [[nodiscard]] std::string typeName() const override { return "SharedLibraryError"; }
    [[nodiscard]] std::string caseName() const override { return "loadFailed"; }

private:
    std::string what_;
    std::string detail_;
};

class SharedLibrary {
public:
    // Opens the first of `names` that loads (file names looked up as the
    // dynamic loader does, or paths), resolving all its symbols at once.
    // Throws SharedLibraryError naming the last one tried.
    [[nodiscard]] static SharedLibrary open(std::initializer_list<const char*> names);

    [[nodiscard]] const std::string& name() const { return name_; }

    // The function `symbolName` of type `Function`. Throws SharedLibraryError
    // when the library has no such symbol.
    template <class Function>
    [[nodiscard]] Function* symbol(const char* symbolName) const {
        return reinterpret_cast<Function*>(address(symbolName));
    }

private:
    SharedLibrary(void* handle, std::string name) : handle_(handle), name_(std::move(name)) {}
    [[nodiscard]] void* address(const char* symbolName) const;

    void* handle_;
    std::string name_;
};

}  // namespace platform
