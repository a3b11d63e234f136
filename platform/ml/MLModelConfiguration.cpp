#include "platform/ml/MLModelConfiguration.hpp"

namespace platform {

}  // namespace platform
