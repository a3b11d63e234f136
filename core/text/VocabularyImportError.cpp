#include "core/text/VocabularyImportError.hpp"

namespace tolvane {

VocabularyImportError VocabularyImportError::unsupportedVersion(std::int64_t found, std::int64_t supported) {
    VocabularyImportError error(Kind::unsupportedVersion, {});
    error.found_ = found;
    error.supported_ = supported;
    return error;
}

std::string VocabularyImportError::description() const {
    switch (kind_) {
    case Kind::unsupportedVersion:
        return "This file was created by a newer Tolvane (format v" + std::to_string(found_) +
               "; this build understands v" + std::to_string(supported_) + "). Update Tolvane to import it.";
    case Kind::decodingFailed: return "Couldn't read the backup file: " + detail_;
    case Kind::invalidEntry: return "The backup contains an invalid vocabulary entry: " + detail_;
    case Kind::ioFailed: return "Couldn't read the file: " + detail_;
    case Kind::invalidSchema: return "This file isn't a Tolvane vocabulary backup.";
    case Kind::emptyReplaceAll:
        return "This file has no words or snippets. Replace-all requires a dictionary with entries.";
    case Kind::stalePreview:
        return "Your vocabulary changed since the preview. Choose the file again to review the current removals.";
    }
    return {};
}

}  // namespace tolvane
