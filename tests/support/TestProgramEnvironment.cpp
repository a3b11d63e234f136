// Linked into every test program as an object of its own (not through the
// support archive), so that it takes part even where no test refers to it.

#include "base/BackgroundTasks.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

namespace tolvane::testing {
namespace {

// Each test ends as the program ends its run: the background work it started
// is waited for (for a bounded time, then asked to stop) and the threads that
// have ended are joined. No test then finds threads of an earlier one (a death
// test forks the program), and the program ends with none left unjoined.
class BackgroundWorkDrain final : public ::testing::EmptyTestEventListener {
public:
    void OnTestEnd(const ::testing::TestInfo& test) override {
        if (!BackgroundTasks::shared().drain(std::chrono::seconds(10))) {
            std::fprintf(stderr, "%s.%s left background work running for 10 s; it was asked to stop\n",
                         test.test_suite_name(), test.name());
        }
    }
};

const bool backgroundWorkDrainInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new BackgroundWorkDrain);
    return true;
}();

}  // namespace
}  // namespace tolvane::testing

#if defined(__SANITIZE_THREAD__)
// The one report ThreadSanitizer makes without a race behind it. The C++
// runtime (libstdc++) is not instrumented, so the reference count of an
// exception object (shared by exception_ptr, rethrow_exception and catch
// clauses) is invisible to it: when a worker thread publishes an error, a
// caller rethrows and reads it, and the worker then drops the last reference
// (the slot holding the error), the destruction inside exception_ptr's
// release looks unordered with the caller's read. Only reports whose stack
// passes through that release are ignored.
//
// The PulseAudio client library is not instrumented either: the memory its
// own mainloop thread shares with the thread that set it up is handed over
// inside libpulse, where ThreadSanitizer cannot see it. Reports whose stack
// runs through libpulse are its internals, not ours.
extern "C" const char* __tsan_default_suppressions() {
    return "race:std::__exception_ptr::exception_ptr::_M_release\n"
           "race:libpulsecommon\n"
           "race:libpulse.so\n";
}
#endif
