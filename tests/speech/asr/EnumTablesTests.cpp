#include "speech/asr/AsrModelVersion.hpp"
#include "speech/asr/Language.hpp"

#include "tests/support/EnumTableChecks.hpp"

#include <gtest/gtest.h>

namespace sonarith {
namespace {

TEST(EnumTables, EveryTableRoundTrips) {
    tolvane::testing::expectEnumTablesRoundTrip<Language, AsrModelVersion>();
}

}  // namespace
}  // namespace sonarith
