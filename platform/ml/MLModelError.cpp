#include "platform/ml/MLModelError.hpp"

namespace platform {

std::string MLModelError::description() const {
    using C = MLModelError::Case;
    switch (case_) {
        case C::missingFile: return "The model file \"" + detail_ + "\" does not exist.";
        case C::malformedProgram: return "The model program is malformed: " + detail_;
        case C::unsupportedVersion: return "The model uses an unsupported operation set: " + detail_;
        case C::unsupportedOperation: return "The model uses an unsupported operation: " + detail_;
        case C::typeMismatch: return "The model has a data type mismatch: " + detail_;
        case C::shapeMismatch: return "The model has a shape mismatch: " + detail_;
        case C::truncatedWeights: return "The model weight file is truncated: " + detail_;
        case C::invalidWeightSentinel: return "The model weight file has an invalid blob sentinel: " + detail_;
        case C::weightOffsetOutOfRange: return "A model weight offset lies outside the weight file: " + detail_;
        case C::invalidWeights: return "The model weight file is invalid: " + detail_;
        case C::invalidMetadata: return "The model metadata is invalid: " + detail_;
        case C::functionNotFound: return "The model has no function named \"" + detail_ + "\".";
        case C::compilationUnavailable:
            return "The model package \"" + detail_ +
                   "\" cannot be compiled on this system; a compiled model (.mlmodelc) is required.";
        case C::missingInput: return "The model input \"" + detail_ + "\" is missing.";
        case C::invalidInput: return "The model input is invalid: " + detail_;
        case C::invalidState: return "The model state is invalid: " + detail_;
        case C::predictionFailed: return "The model prediction failed: " + detail_;
        case C::invalidArray: return "The multi-array cannot be created: " + detail_;
        case C::allocationFailed: return "The model runtime could not allocate memory: " + detail_;
    }
    return detail_;
}

}  // namespace platform
