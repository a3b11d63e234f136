#pragma once
// The libsoxr functions of the sample-rate converter, loaded the first time a
// conversion changes the rate. For PcmConverter.cpp.

#include <soxr.h>

namespace platform {

struct LibSoxr {
    decltype(&::soxr_io_spec) soxr_io_spec;
    decltype(&::soxr_quality_spec) soxr_quality_spec;
    decltype(&::soxr_runtime_spec) soxr_runtime_spec;
    decltype(&::soxr_create) soxr_create;
    decltype(&::soxr_process) soxr_process;
    decltype(&::soxr_clear) soxr_clear;
    decltype(&::soxr_delete) soxr_delete;
};

// Loads libsoxr on first use (thread-safe). Throws SharedLibraryError when it
// cannot be loaded.
[[nodiscard]] const LibSoxr& libSoxr();

}  // namespace platform
