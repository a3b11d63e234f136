#include "core/speechengine/SpeechEngineModelVariants.hpp"
#include "core/speechengine/SpeechEnginePreference.hpp"

#include "tests/support/EnumTableChecks.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(EnumTables, EveryTableRoundTrips) {
    testing::expectEnumTablesRoundTrip<SpeechEnginePreference, ParakeetModelVariant, NemotronModelVariant,
                                       WhisperModelVariant>();
}

}  // namespace
}  // namespace tolvane
