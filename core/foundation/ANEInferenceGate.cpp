#include "core/foundation/ANEInferenceGate.hpp"

namespace tolvane {

ANEInferenceGate& ANEInferenceGate::shared() {
    static ANEInferenceGate gate(serializationRequiredForCurrentOS());
    return gate;
}

}  // namespace tolvane
