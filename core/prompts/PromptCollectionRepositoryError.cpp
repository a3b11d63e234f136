#include "core/prompts/PromptCollectionRepositoryError.hpp"

namespace tolvane {

std::string PromptCollectionRepositoryError::description() const {
    switch (kind_) {
    case Kind::duplicateName: return "A prompt collection named " + name_ + " already exists.";
    case Kind::collectionNotFound:
        return "Prompt collection " + (id_ ? id_->uuidString() : std::string()) + " doesn't exist.";
    case Kind::emptyName: return "Collection name can't be empty.";
    case Kind::invalidOrder: return "The collection order must contain every collection exactly once.";
    }
    return {};
}

}  // namespace tolvane
