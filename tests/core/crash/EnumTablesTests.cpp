#include "core/crash/CrashAudioContext.hpp"

#include "tests/support/EnumTableChecks.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(EnumTables, EveryTableRoundTrips) {
    testing::expectEnumTablesRoundTrip<CrashAudioContext::Kind, CrashAudioContext::Operation>();
}

}  // namespace
}  // namespace tolvane
