#include "core/media/BinaryBootstrapError.hpp"
#include "core/media/MeetingImportError.hpp"
#include "core/media/PodcastErrors.hpp"
#include "core/media/VideoStreamService.hpp"
#include "core/media/YouTubeDownloadError.hpp"

#include "tests/support/EnumTableChecks.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(EnumTables, EveryTableRoundTrips) {
    testing::expectEnumTablesRoundTrip<BinaryBootstrapError::Kind, MeetingImportError::Kind, VideoStreamError::Kind,
                                       YouTubeDownloadError::Kind, PodcastResolveError::Kind,
                                       PodcastSearchError::Kind, PodcastFeedError::Kind, PodcastAudioFetchError::Kind>();
}

}  // namespace
}  // namespace tolvane
