#include "core/stt/STTError.hpp"
#include "core/stt/STTResult.hpp"
#include "core/stt/STTSchedulerError.hpp"

#include "tests/support/EnumTableChecks.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(EnumTables, EveryTableRoundTrips) {
    testing::expectEnumTablesRoundTrip<STTJobKind, STTError::Kind, STTLiveDictationTranscriptionError::Kind,
                                       STTSchedulerError::Kind>();
}

}  // namespace
}  // namespace tolvane
