#include "core/speakers/SpeakerCorrectionServiceError.hpp"

#include "tests/support/EnumTableChecks.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(EnumTables, EveryTableRoundTrips) {
    testing::expectEnumTablesRoundTrip<UnresolvedSpeakerCorrectionReason, SpeakerCorrectionServiceError::Kind>();
}

}  // namespace
}  // namespace tolvane
