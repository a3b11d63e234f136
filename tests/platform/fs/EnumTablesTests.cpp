#include "platform/fs/LockFile.hpp"

#include "tests/support/EnumTableChecks.hpp"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(EnumTables, EveryTableRoundTrips) {
    tolvane::testing::expectEnumTablesRoundTrip<LockFileError::Case>();
}

}  // namespace
}  // namespace platform
