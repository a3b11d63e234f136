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

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tolvane {

class CustomWordRepositoryProtocol;
class CtcKeywordBoostingBackend;
struct CustomWord;

namespace CustomVocabularyBoostingConfiguration {
// Similarity floor of the term context and of every rescoring pass.
inline constexpr float minSimilarity = 0.65f;
// Fewest characters of a boosting term, after trimming.
inline constexpr std::size_t minTermLength = 3;
// Longest recording whose samples the runtime hands to rescoring (16 kHz).
inline constexpr double maxSidecarAudioSeconds = 300;
// Weight of every term given to the keyword spotter.
inline constexpr float termWeight = 10;
// Most prepared term sets held at once.
inline constexpr std::size_t maxCachedVocabularyEntries = 3;
}  // namespace CustomVocabularyBoostingConfiguration

// A canonical term set: trimmed, non-empty terms, one per case- and
// diacritic-insensitive key, sorted; `contentHash` (16 lowercase hex digits)
// keys every cache of prepared sets.
struct CustomVocabularyBoostingVocabulary {
    std::vector<std::string> terms;
    std::string contentHash;

    [[nodiscard]] bool isEmpty() const { return terms.empty(); }
    // No terms, with the hash of the empty list.
    [[nodiscard]] static const CustomVocabularyBoostingVocabulary& empty();

    // The canonical set of `texts`: each trimmed of white space and line
    // breaks, blanks dropped, one text per case- and diacritic-insensitive
    // key (the one sorting first), ordered by key then text; with its hash.
    [[nodiscard]] static CustomVocabularyBoostingVocabulary withTerms(const std::vector<std::string>& texts);
    // The term set of custom words: the enabled vocabulary anchors (no
    // replacement, or a blank one) whose trimmed word has at least
    // `minTermLength` user-perceived characters. Replacement rules never count.
    [[nodiscard]] static CustomVocabularyBoostingVocabulary mapping(const std::vector<CustomWord>& words,
                                                                    std::size_t minTermLength);
    // 64-bit FNV-1a over the UTF-8 bytes of the terms, each followed by the
    // byte 0xFF; 16 lowercase hex digits.
    [[nodiscard]] static std::string contentHashOf(const std::vector<std::string>& terms);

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
    std::vector<std::string> detectedTerms{};
    // Terms written into the text, in decision order without repeats.
    std::vector<std::string> appliedTerms{};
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

// The rescorer over the keyword-spotting backend (core/text/CtcKeywordBoostingBackend.hpp).
//
// One CTC model set, loaded on first use and kept, serves every term set;
// per term set it tokenizes the terms and builds a spotter and a rescorer,
// and keeps at most `maxCachedVocabularyEntries` prepared sets, evicting the
// least recently prepared-or-found one. Concurrent `prepare` calls for one
// set share one preparation (and all share one model load); the work runs on
// its own thread, so a caller whose stop token fires stops waiting with
// `CancellationError` and leaves the work running for the others. A
// preparation or model load that ends with any error is forgotten, so the
// next call starts anew. "custom_vocabulary_boost_loaded" is logged once per
// stored set.
class SonarithCustomVocabularyRescorer final : public CustomVocabularyRescoring {
public:
    using ModelDirectoryProvider = std::function<std::filesystem::path()>;

    // The backend of this build and the model folder
    // "<speech models>/parakeet-ctc-110m-coreml".
    SonarithCustomVocabularyRescorer();
    SonarithCustomVocabularyRescorer(std::shared_ptr<CtcKeywordBoostingBackend> backend,
                                     ModelDirectoryProvider modelDirectory);
    ~SonarithCustomVocabularyRescorer() override;

    // True for the empty set; otherwise whether the set is prepared. Does
    // not count as a use.
    [[nodiscard]] bool isPrepared(const CustomVocabularyBoostingVocabulary& vocabulary) override;
    void prepare(const CustomVocabularyBoostingVocabulary& vocabulary) override;
    void prepare(const CustomVocabularyBoostingVocabulary& vocabulary, std::stop_token stop);
    // Pass-through without terms, samples or token timings; throws
    // `unpreparedVocabulary` for a set not prepared (it never prepares).
    [[nodiscard]] CustomVocabularyRescoringResult rescore(const CustomVocabularyRescoringRequest& request) override;

    // Whether a preparation of the set with this hash is registered.
    [[nodiscard]] bool hasPreparationInFlight(const std::string& contentHash) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// The term source over a custom-word store: the mapping of its enabled words
// with the minimum term length; a store failure is logged
// ("custom_vocabulary_fetch_failed") and gives the empty set.
class RepositoryCustomVocabularyBoostingTermProvider final : public CustomVocabularyBoostingTermProviding {
public:
    explicit RepositoryCustomVocabularyBoostingTermProvider(std::shared_ptr<CustomWordRepositoryProtocol> repository)
        : repository_(std::move(repository)) {}
    [[nodiscard]] CustomVocabularyBoostingVocabulary currentVocabulary() override;

private:
    std::shared_ptr<CustomWordRepositoryProtocol> repository_;
};

// The rescorer over the keyword-spotting models that the runtime creates for
// itself when it is given none.
[[nodiscard]] std::shared_ptr<CustomVocabularyRescoring> makeSonarithCustomVocabularyRescorer();

// The term provider over the custom-word store.
[[nodiscard]] std::shared_ptr<CustomVocabularyBoostingTermProviding>
makeRepositoryCustomVocabularyBoostingTermProvider(
    std::shared_ptr<CustomWordRepositoryProtocol> repository);

}  // namespace tolvane
