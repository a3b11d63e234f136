#include "core/media/BinaryBootstrapError.hpp"

namespace tolvane {

std::string BinaryBootstrapError::description() const {
    switch (kind_) {
    case Kind::downloadFailed: return "Binary download failed: " + detail_;
    case Kind::checksumUnavailable: return "Could not verify binary checksum: " + detail_;
    case Kind::checksumMismatch: return "Binary checksum mismatch: " + detail_;
    case Kind::installFailed: return "Binary install failed: " + detail_;
    case Kind::updateTimedOut: return "Binary update timed out";
    case Kind::bundledFFmpegMissing: return "Bundled FFmpeg is missing from app resources";
    }
    return {};
}

}  // namespace tolvane
