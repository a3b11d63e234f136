#include "whisper/quorvexcore/Logging.hpp"
#include "whisper/quorvexcore/MLMultiArrayUtilities.hpp"
#include "whisper/quorvexcore/ModelState.hpp"
#include "whisper/quorvexcore/QuorvexCoreError.hpp"

#include "tests/support/EnumTableChecks.hpp"

#include <gtest/gtest.h>

namespace quorvexcore {
namespace {

TEST(EnumTables, EveryTableRoundTrips) {
    tolvane::testing::expectEnumTablesRoundTrip<ModelState, Logging::LogLevel, QuorvexCoreError::Case,
                                                MLMultiArrayCreationError::Case>();
}

}  // namespace
}  // namespace quorvexcore
