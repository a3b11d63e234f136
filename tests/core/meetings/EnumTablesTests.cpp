#include "core/meetings/MeetingClassificationRepositoryError.hpp"
#include "core/meetings/MeetingMediaMutationLease.hpp"
#include "core/meetings/MeetingRecordingLockFileStore.hpp"
#include "core/meetings/MeetingSplitChildFolderClaim.hpp"
#include "core/meetings/MeetingSplitChildProcessingLease.hpp"
#include "core/meetings/MeetingSplitOperationLease.hpp"

#include "tests/support/EnumTableChecks.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(EnumTables, EveryTableRoundTrips) {
    testing::expectEnumTablesRoundTrip<MeetingClassificationRepositoryError::Kind,
                                       MeetingMediaMutationLease::AcquisitionError::Case,
                                       MeetingFinalizationOwnershipError::Case,
                                       MeetingSplitChildFolderClaimError::Case,
                                       MeetingSplitChildProcessingLease::AcquisitionError::Case,
                                       MeetingSplitOperationLease::AcquisitionError::Case, MeetingRecordingLockState>();
}

}  // namespace
}  // namespace tolvane
