#include "speech/audio/AudioConverterError.hpp"
#include "speech/audio/AudioStream.hpp"

#include "tests/support/EnumTableChecks.hpp"

#include <gtest/gtest.h>

namespace sonarith {
namespace {

TEST(EnumTables, EveryTableRoundTrips) {
    tolvane::testing::expectEnumTablesRoundTrip<AudioConverterError::Case, AudioStreamError::Case>();
}

}  // namespace
}  // namespace sonarith
