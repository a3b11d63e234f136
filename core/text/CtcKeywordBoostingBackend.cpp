#include "core/text/CtcKeywordBoostingBackend.hpp"

namespace tolvane {
namespace {

class UnavailableBackend final : public CtcKeywordBoostingBackend {
public:
    std::filesystem::path downloadModels(const std::optional<std::filesystem::path>&, CtcModelVariant, bool,
                                         std::stop_token) override {
        throw CtcKeywordModelUnavailableError();
    }
    std::shared_ptr<Models> loadModels(const std::filesystem::path&, CtcModelVariant) override {
        throw CtcKeywordModelUnavailableError();
    }
    std::shared_ptr<Tokenizer> loadTokenizer(const std::filesystem::path&) override {
        throw CtcKeywordModelUnavailableError();
    }
    std::shared_ptr<Spotter> makeSpotter(std::shared_ptr<Models>, int) override {
        throw CtcKeywordModelUnavailableError();
    }
    std::shared_ptr<Rescorer> makeRescorer(std::shared_ptr<Spotter>, const CustomVocabularyContext&,
                                           const std::optional<std::filesystem::path>&) override {
        throw CtcKeywordModelUnavailableError();
    }
};

}  // namespace

std::shared_ptr<CtcKeywordBoostingBackend> makeUnavailableCtcKeywordBoostingBackend() {
    return std::make_shared<UnavailableBackend>();
}

}  // namespace tolvane
