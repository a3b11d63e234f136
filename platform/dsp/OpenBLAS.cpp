#include "platform/dsp/OpenBLAS.hpp"

#include "platform/loader/SharedLibrary.hpp"

#ifndef TOLVANE_OPENBLAS_LIBRARY
#define TOLVANE_OPENBLAS_LIBRARY "libopenblas.so.0"
#endif

namespace platform {

const OpenBLAS& openBLAS() {
    static const OpenBLAS table = [] {
        const auto library = SharedLibrary::open({TOLVANE_OPENBLAS_LIBRARY, "libopenblas.so.0"});
        return OpenBLAS{
            .sdot = library.symbol<decltype(::cblas_sdot)>("cblas_sdot"),
            .scopy = library.symbol<decltype(::cblas_scopy)>("cblas_scopy"),
            .sgemm = library.symbol<decltype(::cblas_sgemm)>("cblas_sgemm"),
            .sgemv = library.symbol<decltype(::cblas_sgemv)>("cblas_sgemv"),
            .dgemm = library.symbol<decltype(::cblas_dgemm)>("cblas_dgemm"),
            .dgemv = library.symbol<decltype(::cblas_dgemv)>("cblas_dgemv"),
        };
    }();
    return table;
}

}  // namespace platform
