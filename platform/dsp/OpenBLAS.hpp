#pragma once
// The OpenBLAS routines of the vector layer and the model runtime, loaded the
// first time one of them runs: a command that never computes neither maps the
// library nor starts its thread pool. For this layer and platform/ml only.

#include <cblas.h>

namespace platform {

struct OpenBLAS {
    decltype(&::cblas_sdot) sdot;
    decltype(&::cblas_scopy) scopy;
    decltype(&::cblas_sgemm) sgemm;
    decltype(&::cblas_sgemv) sgemv;
    decltype(&::cblas_dgemm) dgemm;
    decltype(&::cblas_dgemv) dgemv;
};

// Loads the library the program was built against on first use (thread-safe).
// Throws SharedLibraryError when it cannot be loaded.
[[nodiscard]] const OpenBLAS& openBLAS();

}  // namespace platform
