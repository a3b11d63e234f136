#include "core/capture/AudioCaptureProblem.hpp"
#include "core/capture/AudioProcessorError.hpp"
#include "core/capture/AudioSource.hpp"

#include "tests/support/EnumTableChecks.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(EnumTables, EveryTableRoundTrips) {
    testing::expectEnumTablesRoundTrip<AudioCaptureProblem, AudioSource, AudioProcessorError::Kind>();
}

}  // namespace
}  // namespace tolvane
