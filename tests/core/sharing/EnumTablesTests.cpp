#include "core/sharing/ShareContentKey.hpp"
#include "core/sharing/SharePublication.hpp"
#include "core/sharing/SharePublicationRepository.hpp"

#include "tests/support/EnumTableChecks.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(EnumTables, EveryTableRoundTrips) {
    testing::expectEnumTablesRoundTrip<SharePublication::AccessState, SharePublication::DeletionState,
                                       ShareOutboxOperation::Kind, SharePublicationRepositoryError::Case,
                                       ShareLinkError::Case>();
}

}  // namespace
}  // namespace tolvane
