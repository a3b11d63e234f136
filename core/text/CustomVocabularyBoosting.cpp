#include "core/text/CustomVocabularyBoosting.hpp"

namespace tolvane {

const CustomVocabularyBoostingVocabulary& CustomVocabularyBoostingVocabulary::empty() {
    // FNV-1a 64 offset basis: the hash of no terms.
    static const auto* const value =
        new CustomVocabularyBoostingVocabulary{{}, "cbf29ce484222325"};
    return *value;
}

namespace {

// Leaves every transcript as it is until the keyword-spotting rescorer is
// built.
class PassThroughRescorer final : public CustomVocabularyRescoring {
public:
    CustomVocabularyRescoringResult rescore(const CustomVocabularyRescoringRequest& request) override {
        return {request.transcript, {}, {}, 0};
    }
};

class EmptyTermProvider final : public CustomVocabularyBoostingTermProviding {
public:
    CustomVocabularyBoostingVocabulary currentVocabulary() override {
        return CustomVocabularyBoostingVocabulary::empty();
    }
};

}  // namespace

std::shared_ptr<CustomVocabularyRescoring> makeSonarithCustomVocabularyRescorer() {
    return std::make_shared<PassThroughRescorer>();
}

std::shared_ptr<CustomVocabularyBoostingTermProviding>
makeRepositoryCustomVocabularyBoostingTermProvider(std::shared_ptr<CustomWordRepositoryProtocol>) {
    return std::make_shared<EmptyTermProvider>();
}

}  // namespace tolvane
