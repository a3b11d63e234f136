#include "speech/vad/VadError.hpp"
#include "speech/vad/VadStream.hpp"

#include "tests/support/EnumTableChecks.hpp"

#include <gtest/gtest.h>

namespace sonarith {
namespace {

TEST(EnumTables, EveryTableRoundTrips) {
    tolvane::testing::expectEnumTablesRoundTrip<VadError::Case, VadStreamEvent::Kind>();
}

}  // namespace
}  // namespace sonarith
