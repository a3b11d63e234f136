#include "platform/keystore/Keystore.hpp"

#include "tests/support/EnumTableChecks.hpp"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(EnumTables, EveryTableRoundTrips) {
    tolvane::testing::expectEnumTablesRoundTrip<KeystoreError::Case>();
}

}  // namespace
}  // namespace platform
