#include "speech/parakeet_streaming/UnifiedVocabularyRescoring.hpp"

namespace sonarith {

std::shared_ptr<UnifiedVocabularyRescoring> makeUnifiedVocabularyRescoring(
    const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
    const std::optional<VocabularyRescorer::Config>& config) {
    auto session = std::make_shared<const VocabularyBoostingSession>(
        vocabulary, ctcModels, config.value_or(VocabularyBoostingSession::itnDefaultConfig()));
    return std::make_shared<SessionVocabularyRescoring>(std::move(session));
}

}  // namespace sonarith
