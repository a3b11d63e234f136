#include "platform/audio/AudioFileError.hpp"

#include "tests/support/EnumTableChecks.hpp"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(EnumTables, EveryTableRoundTrips) {
    tolvane::testing::expectEnumTablesRoundTrip<AudioFileError::Kind>();
}

}  // namespace
}  // namespace platform
