#include "speech/asr/TdtConfig.hpp"

namespace sonarith {

const TdtConfig& TdtConfig::defaultConfig() {
    static const TdtConfig config{};
    return config;
}

}  // namespace sonarith
