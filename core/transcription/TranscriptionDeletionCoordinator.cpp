#include "core/transcription/TranscriptionDeletionCoordinator.hpp"

#include "core/meetings/MeetingMediaMutationLease.hpp"
#include "core/meetings/MeetingSplitChildProcessingLease.hpp"
#include "core/sharing/ShareCredentialStore.hpp"
#include "core/transcription/TranscriptionAssetCleanup.hpp"
#include "core/transcription/TranscriptionRepository.hpp"

namespace tolvane::TranscriptionDeletionCoordinator {
namespace {

std::unique_ptr<MeetingSplitChildProcessingLease> splitChildProcessingLease(const Transcription& transcription) {
    if (transcription.sourceType != Transcription::SourceType::meeting || !transcription.splitProvenance) {
        return nullptr;
    }
    const auto root = TranscriptionAssetCleanup::meetingMutationRootURL(transcription);
    if (!root) return nullptr;
    return MeetingSplitChildProcessingLease::acquire(transcription.id, *root);
}

}  // namespace

bool remove(const Transcription& transcription, TranscriptionRepositoryProtocol& repository,
            ShareCredentialStoring& credentials, const AssetRemoval& removeAssets) {
    // Declared in acquisition order, so they are released in reverse order.
    std::unique_ptr<MeetingMediaMutationLease> mediaLease;
    if (const auto root = TranscriptionAssetCleanup::meetingMutationRootURL(transcription)) {
        mediaLease = MeetingMediaMutationLease::acquire({*root});
    }
    const auto splitLease = splitChildProcessingLease(transcription);

    for (const auto& remoteShareId : repository.prepareForDeletion(transcription.id)) {
        credentials.removeContentKey(remoteShareId);
    }
    if (removeAssets) {
        removeAssets(transcription);
    } else {
        TranscriptionAssetCleanup::removeOwnedAssetsUnlocked(transcription);
    }
    return repository.remove(transcription.id);
}

}  // namespace tolvane::TranscriptionDeletionCoordinator
