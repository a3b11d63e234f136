#include "platform/crypto/Crypto.hpp"

#include "tests/support/EnumTableChecks.hpp"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(EnumTables, EveryTableRoundTrips) {
    tolvane::testing::expectEnumTablesRoundTrip<CryptoError::Case>();
}

}  // namespace
}  // namespace platform
