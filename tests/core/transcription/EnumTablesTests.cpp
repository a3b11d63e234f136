#include "core/transcription/Segment.hpp"
#include "core/transcription/SegmentRepository.hpp"
#include "core/transcription/TranscriptEditSnapshot.hpp"
#include "core/transcription/TranscriptValueTypes.hpp"
#include "core/transcription/Transcription.hpp"
#include "core/transcription/TranscriptionAssetCleanup.hpp"

#include "tests/support/EnumTableChecks.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(EnumTables, EveryTableRoundTrips) {
    testing::expectEnumTablesRoundTrip<Segment::Columns, SegmentSearchSource, TranscriptTextAlignment,
                                       Transcription::TranscriptionStatus, Transcription::Columns,
                                       TranscriptEditError::Kind, TranscriptionAssetCleanupError::Case>();
}

}  // namespace
}  // namespace tolvane
