#include "speech/hub/DownloadError.hpp"
#include "speech/hub/ModelNames.hpp"
#include "speech/hub/ModelPrecisions.hpp"
#include "speech/hub/Repo.hpp"
#include "speech/hub/SortformerConfig.hpp"

#include "tests/support/EnumTableChecks.hpp"

#include <gtest/gtest.h>

namespace sonarith {
namespace {

TEST(EnumTables, EveryTableRoundTrips) {
    tolvane::testing::expectEnumTablesRoundTrip<Repo, ParakeetEncoderPrecision, UnifiedEncoderPrecision,
                                                CanaryPrecision, LocalVqeVariant, LocalVqeChunk, PocketTtsPrecision,
                                                PocketTtsModelPlacement, ChatterboxNanoOutputCapacity,
                                                ModelNames::Sortformer::ModelPrecision,
                                                ModelNames::Sortformer::Variant, ModelNames::LSEEND::Variant,
                                                ModelNames::LSEEND::StepSize, DownloadError::Case>();
}

}  // namespace
}  // namespace sonarith
