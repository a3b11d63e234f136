#pragma once

// The custom-vocabulary boosting contract between the speech runtime and the
// user's vocabulary: the term set drawn from the custom words, the request
// and result of one rescoring, and the two interfaces the runtime holds.
//
// The runtime asks a `CustomVocabularyBoostingTermProviding` for the current
// term set, prepares it once on a `CustomVocabularyRescoring` (which loads
// the keyword-spotting models), and rescores each finished recognition with
// it. `makeSonarithCustomVocabularyRescorer()` gives the rescorer the
// runtime makes for itself when none is handed in;
// `makeRepositoryCustomVocabularyBoostingTermProvider` the term source over
// the custom-word store.

#include "base/Error.hpp"
#include "speech/asr/ASRResult.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

class CustomWordRepositoryProtocol;

// A canonical term set: trimmed, non-empty terms, one per case- and
// diacritic-insensitive key, sorted; `contentHash` (16 lowercase hex digits)
// keys every cache of prepared sets.
struct CustomVocabularyBoostingVocabulary {
    std::vector<std::string> terms;
    std::string contentHash;

    [[nodiscard]] bool isEmpty() const { return terms.empty(); }
    // No terms, with the hash of the empty list.
    [[nodiscard]] static const CustomVocabularyBoostingVocabulary& empty();

    bool operator==(const CustomVocabularyBoostingVocabulary&) const = default;
};

struct CustomVocabularyRescoringRequest {
    std::string transcript;
    std::optional<std::vector<sonarith::TokenTiming>> tokenTimings;
    // The recording as 16 kHz mono samples.
    std::vector<float> audioSamples;
    CustomVocabularyBoostingVocabulary vocabulary;
};

struct CustomVocabularyRescoringResult {
    std::string text;
    // Terms the keyword spotter found, in detection order without repeats.
    std::vector<std::string> detectedTerms;
    // Terms written into the text, in decision order without repeats.
    std::vector<std::string> appliedTerms;
    int replacementCount = 0;

    bool operator==(const CustomVocabularyRescoringResult&) const = default;
};

// Boosting failures; they have no user-facing text of their own.
class CustomVocabularyBoostingError final : public Error {
public:
    enum class Kind {
        // No term of the set yields a keyword-spotter token.
        emptyTokenizedVocabulary,
        // Rescoring was asked for a term set that is not prepared.
        unpreparedVocabulary,
    };

    explicit CustomVocabularyBoostingError(Kind kind) : kind_(kind) {}

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] std::string description() const override {
        return "CustomVocabularyBoostingError." + caseName();
    }
    [[nodiscard]] std::string typeName() const override { return "CustomVocabularyBoostingError"; }
    [[nodiscard]] std::string caseName() const override {
        return kind_ == Kind::emptyTokenizedVocabulary ? "emptyTokenizedVocabulary"
                                                       : "unpreparedVocabulary";
    }
    bool operator==(const CustomVocabularyBoostingError& other) const { return kind_ == other.kind_; }

private:
    Kind kind_;
};

// Source of the user's current term set. Never throws: a failure to read
// the store gives the empty vocabulary.
class CustomVocabularyBoostingTermProviding {
public:
    virtual ~CustomVocabularyBoostingTermProviding() = default;
    [[nodiscard]] virtual CustomVocabularyBoostingVocabulary currentVocabulary() = 0;
};

// Rescores recognised text against a prepared term set. Implementations
// serialise their own state and may be called from any thread.
class CustomVocabularyRescoring {
public:
    virtual ~CustomVocabularyRescoring() = default;
    [[nodiscard]] virtual bool isPrepared(const CustomVocabularyBoostingVocabulary& /*vocabulary*/) {
        return true;
    }
    virtual void prepare(const CustomVocabularyBoostingVocabulary& /*vocabulary*/) {}
    [[nodiscard]] virtual CustomVocabularyRescoringResult rescore(
        const CustomVocabularyRescoringRequest& request) = 0;
};

// The rescorer over the keyword-spotting models that the runtime creates for
// itself when it is given none.
[[nodiscard]] std::shared_ptr<CustomVocabularyRescoring> makeSonarithCustomVocabularyRescorer();

// The term provider over the custom-word store.
[[nodiscard]] std::shared_ptr<CustomVocabularyBoostingTermProviding>
makeRepositoryCustomVocabularyBoostingTermProvider(
    std::shared_ptr<CustomWordRepositoryProtocol> repository);

}  // namespace tolvane
