#include "cli/VocabError.hpp"

namespace tolvane {

std::string VocabError::caseName() const {
    switch (kind_) {
        case Kind::notFound: return "notFound";
        case Kind::ambiguous: return "ambiguous";
        case Kind::duplicate: return "duplicate";
    }
    return "notFound";
}

}  // namespace tolvane
