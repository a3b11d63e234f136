#include "speech/asr/Language.hpp"

namespace sonarith {

Script script(Language language) {
    switch (language) {
        case Language::russian:
        case Language::ukrainian:
        case Language::belarusian:
        case Language::bulgarian:
        case Language::serbian: return Script::cyrillic;
        case Language::greek: return Script::greek;
        default: return Script::latin;
    }
}

}  // namespace sonarith
