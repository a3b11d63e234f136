#include "platform/audio/LibSoxr.hpp"

#include "platform/loader/SharedLibrary.hpp"

namespace platform {

const LibSoxr& libSoxr() {
    static const LibSoxr table = [] {
        // The library's interface version; its header does not state it.
        const auto library = SharedLibrary::open({"libsoxr.so.0"});
#define TOLVANE_SOXR_SYMBOL(function) .function = library.symbol<decltype(::function)>(#function)
        return LibSoxr{
            TOLVANE_SOXR_SYMBOL(soxr_io_spec),
            TOLVANE_SOXR_SYMBOL(soxr_quality_spec),
            TOLVANE_SOXR_SYMBOL(soxr_runtime_spec),
            TOLVANE_SOXR_SYMBOL(soxr_create),
            TOLVANE_SOXR_SYMBOL(soxr_process),
            TOLVANE_SOXR_SYMBOL(soxr_clear),
            TOLVANE_SOXR_SYMBOL(soxr_delete),
        };
#undef TOLVANE_SOXR_SYMBOL
    }();
    return table;
}

}  // namespace platform
