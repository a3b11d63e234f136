#pragma once
// Deletes one saved transcription completely and in a safe order: under the
// meeting media lease (and, for a split child, its processing lease) it
// stops the row's share links, forgets their content keys, removes what the
// application owns on disk for the row and only then deletes the row. The
// leases are released in reverse order on every path.

#include "core/transcription/Transcription.hpp"

#include <functional>

namespace tolvane {

class TranscriptionRepositoryProtocol;
class ShareCredentialStoring;

namespace TranscriptionDeletionCoordinator {

using AssetRemoval = std::function<void(const Transcription&)>;

// The interface's `delete`. Returns whether the repository deleted a row;
// throws the first error of any step. Without `removeAssets` the owned
// assets are removed by the default clean-up.
bool remove(const Transcription& transcription, TranscriptionRepositoryProtocol& repository,
            ShareCredentialStoring& credentials, const AssetRemoval& removeAssets = {});

}  // namespace TranscriptionDeletionCoordinator

}  // namespace tolvane
