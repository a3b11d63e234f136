#include "core/text/CustomVocabularyBoosting.hpp"

#include "base/BackgroundTasks.hpp"
#include "base/OutcomeSlot.hpp"
#include "core/foundation/AppPaths.hpp"
#include "core/text/CtcKeywordBoostingBackend.hpp"
#include "core/text/CustomWord.hpp"
#include "core/text/CustomWordRepository.hpp"
#include "platform/log/Logger.hpp"
#include "platform/text/Text.hpp"
#include "speech/hub/Repo.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>

namespace tolvane {
namespace {

namespace Configuration = CustomVocabularyBoostingConfiguration;

constexpr const char* loggerSubsystem = "com.tolvane.core";
constexpr const char* loggerCategory = "CustomVocabulary";

// Fixed values of every prepared term set.
constexpr float contextAlpha = 0.5f;
constexpr float contextMinCtcScore = -12.0f;
constexpr float contextMinCombinedConfidence = 0.54f;
constexpr float rescoringCbw = 4.5f;
constexpr double rescoringMarginSeconds = 0.1;
constexpr CtcModelVariant modelVariant = CtcModelVariant::ctc110m;

CustomVocabularyRescoringResult passThrough(const CustomVocabularyRescoringRequest& request) {
    return {request.transcript, {}, {}, 0};
}

void appendOnce(std::vector<std::string>& list, const std::string& text) {
    if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
}

void throwIfCancelled(const std::stop_token& stop) {
    if (stop.stop_requested()) throw CancellationError();
}

std::filesystem::path defaultModelDirectory() {
    return AppPaths::resolvedSonarithModelsDir(processEnvironment()) /
           sonarith::folderName(sonarith::Repo::parakeetCtc110m);
}

}  // namespace

// ---------------------------------------------------------------- vocabulary

const CustomVocabularyBoostingVocabulary& CustomVocabularyBoostingVocabulary::empty() {
    static const auto* const value = new CustomVocabularyBoostingVocabulary{{}, contentHashOf({})};
    return *value;
}

std::string CustomVocabularyBoostingVocabulary::contentHashOf(const std::vector<std::string>& terms) {
    constexpr std::uint64_t offsetBasis = 0xcbf29ce484222325ULL;
    constexpr std::uint64_t prime = 0x100000001b3ULL;
    std::uint64_t hash = offsetBasis;
    const auto fold = [&](std::uint8_t byte) {
        hash ^= byte;
        hash *= prime;
    };
    for (const auto& term : terms) {
        for (const char c : term) fold(static_cast<std::uint8_t>(c));
        fold(0xFF);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, hash >>= 4) text[static_cast<std::size_t>(i)] = digits[hash & 0xF];
    return text;
}

CustomVocabularyBoostingVocabulary CustomVocabularyBoostingVocabulary::withTerms(
    const std::vector<std::string>& texts) {
    struct Pair {
        std::string key;
        std::string composed;
        std::string text;
    };
    std::vector<Pair> pairs;
    for (const auto& raw : texts) {
        auto text = platform::trimmed(raw, platform::TrimSet::whitespacesAndNewlines);
        if (text.empty()) continue;
        pairs.push_back({platform::foldingKey(text), platform::normalized(text, platform::NormalizationForm::nfc),
                         std::move(text)});
    }
    // UTF-8 byte order is the order of the scalars.
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
        if (a.key != b.key) return a.key < b.key;
        return a.composed < b.composed;
    });
    std::vector<std::string> terms;
    const std::string* lastKey = nullptr;
    for (const auto& pair : pairs) {
        if (lastKey && *lastKey == pair.key) continue;
        lastKey = &pair.key;
        terms.push_back(pair.text);
    }
    auto hash = contentHashOf(terms);
    return {std::move(terms), std::move(hash)};
}

CustomVocabularyBoostingVocabulary CustomVocabularyBoostingVocabulary::mapping(const std::vector<CustomWord>& words,
                                                                               std::size_t minTermLength) {
    std::vector<std::string> kept;
    for (const auto& word : words) {
        if (!word.isEnabled || !word.isVocabularyAnchor()) continue;
        auto text = platform::trimmed(word.word, platform::TrimSet::whitespacesAndNewlines);
        if (platform::graphemeCount(text) < minTermLength) continue;
        kept.push_back(std::move(text));
    }
    return withTerms(kept);
}

// ---------------------------------------------------------------- term provider

CustomVocabularyBoostingVocabulary RepositoryCustomVocabularyBoostingTermProvider::currentVocabulary() {
    try {
        return CustomVocabularyBoostingVocabulary::mapping(repository_->fetchEnabled(),
                                                           Configuration::minTermLength);
    } catch (const std::exception& error) {
        const auto* known = dynamic_cast<const Error*>(&error);
        const std::string type = known ? known->typeName() : "std::exception";
        platform::Logger(loggerSubsystem, loggerCategory).error("custom_vocabulary_fetch_failed",
                                                                {{"error_type", type}});
        return CustomVocabularyBoostingVocabulary::empty();
    }
}

// ---------------------------------------------------------------- rescorer

namespace {

struct CtcResources {
    std::shared_ptr<CtcKeywordBoostingBackend::Models> models;
    std::filesystem::path modelDirectory;
    std::shared_ptr<CtcKeywordBoostingBackend::Tokenizer> tokenizer;
};

struct CachedVocabulary {
    std::string hash;
    CustomVocabularyContext context;
    std::shared_ptr<CtcKeywordBoostingBackend::Spotter> spotter;
    std::shared_ptr<CtcKeywordBoostingBackend::Rescorer> rescorer;
    float cbw = rescoringCbw;
    double marginSeconds = rescoringMarginSeconds;
};

using ResourcesSlot = detail::OutcomeSlot<std::shared_ptr<const CtcResources>>;
using VocabularySlot = detail::OutcomeSlot<std::shared_ptr<const CachedVocabulary>>;

}  // namespace

struct SonarithCustomVocabularyRescorer::State {
    std::shared_ptr<CtcKeywordBoostingBackend> backend;
    ModelDirectoryProvider modelDirectory;
    platform::Logger logger{loggerSubsystem, loggerCategory};

    // Guards everything below; never held across a call into the backend
    // or a wait.
    mutable std::mutex mutex;
    std::shared_ptr<const CtcResources> cachedResources;
    std::shared_ptr<ResourcesSlot> resourceLoad;
    std::map<std::string, std::shared_ptr<const CachedVocabulary>> cachedVocabularies;
    std::map<std::string, std::shared_ptr<VocabularySlot>> cachedVocabularyLoadTasks;
    // Least to most recently used.
    std::vector<std::string> cachedVocabularyOrder;

    // Called with `mutex` held.
    void markUsed(const std::string& hash) {
        std::erase(cachedVocabularyOrder, hash);
        cachedVocabularyOrder.push_back(hash);
    }
    void evict() {
        while (cachedVocabularyOrder.size() > Configuration::maxCachedVocabularyEntries) {
            cachedVocabularies.erase(cachedVocabularyOrder.front());
            cachedVocabularyOrder.erase(cachedVocabularyOrder.begin());
        }
    }

    std::shared_ptr<const CtcResources> loadResources(const std::stop_token& stop) const {
        throwIfCancelled(stop);
        const auto folder = modelDirectory();
        const auto modelFolder = backend->downloadModels(folder, modelVariant, false, stop);
        auto models = backend->loadModels(modelFolder, modelVariant);
        throwIfCancelled(stop);
        auto tokenizer = backend->loadTokenizer(folder);
        throwIfCancelled(stop);
        return std::make_shared<const CtcResources>(CtcResources{std::move(models), folder, std::move(tokenizer)});
    }

    // The one model set: loaded by the first caller, waited for by the
    // others; a failed load is forgotten.
    std::shared_ptr<const CtcResources> resources(const std::stop_token& stop) {
        std::unique_lock lock(mutex);
        if (cachedResources) return cachedResources;
        if (auto pending = resourceLoad) {
            lock.unlock();
            pending->waitSettled();
            return pending->get();
        }
        auto slot = std::make_shared<ResourcesSlot>();
        resourceLoad = slot;
        lock.unlock();
        try {
            auto loaded = loadResources(stop);
            lock.lock();
            cachedResources = loaded;
            resourceLoad.reset();
            lock.unlock();
            slot->setValue(loaded);
            return loaded;
        } catch (...) {
            lock.lock();
            resourceLoad.reset();
            lock.unlock();
            slot->setError(std::current_exception());
            throw;
        }
    }

    std::shared_ptr<const CachedVocabulary> makeCachedVocabulary(const CustomVocabularyBoostingVocabulary& vocabulary,
                                                                 const CtcResources& resources,
                                                                 const std::stop_token& stop) const {
        throwIfCancelled(stop);
        CustomVocabularyContext context{.alpha = contextAlpha,
                                        .minCtcScore = contextMinCtcScore,
                                        .minSimilarity = Configuration::minSimilarity,
                                        .minCombinedConfidence = contextMinCombinedConfidence,
                                        .minTermLength = static_cast<int>(Configuration::minTermLength)};
        for (const auto& term : vocabulary.terms) {
            auto ids = resources.tokenizer->encode(term);
            if (ids.empty()) continue;
            context.terms.push_back({.text = term, .weight = Configuration::termWeight, .ctcTokenIds = std::move(ids)});
        }
        if (context.terms.empty()) {
            throw CustomVocabularyBoostingError(CustomVocabularyBoostingError::Kind::emptyTokenizedVocabulary);
        }
        auto spotter = backend->makeSpotter(resources.models, static_cast<int>(resources.models->vocabularySize()));
        auto rescorer = backend->makeRescorer(spotter, context, resources.modelDirectory);
        throwIfCancelled(stop);
        return std::make_shared<const CachedVocabulary>(CachedVocabulary{
            vocabulary.contentHash, std::move(context), std::move(spotter), std::move(rescorer)});
    }
};

namespace {

// The preparation of one term set, on its own thread.
void runPreparation(const std::shared_ptr<SonarithCustomVocabularyRescorer::State>& state,
                    const CustomVocabularyBoostingVocabulary& vocabulary, const std::shared_ptr<VocabularySlot>& slot,
                    const std::stop_token& stop) {
    const auto& hash = vocabulary.contentHash;
    const auto forget = [&] {
        const std::lock_guard lock(state->mutex);
        const auto it = state->cachedVocabularyLoadTasks.find(hash);
        if (it != state->cachedVocabularyLoadTasks.end() && it->second == slot) {
            state->cachedVocabularyLoadTasks.erase(it);
        }
    };
    std::exception_ptr failure;
    try {
        const auto resources = state->resources(stop);
        auto prepared = state->makeCachedVocabulary(vocabulary, *resources, stop);
        {
            const std::lock_guard lock(state->mutex);
            const auto it = state->cachedVocabularyLoadTasks.find(hash);
            if (it != state->cachedVocabularyLoadTasks.end() && it->second == slot) {
                state->cachedVocabularyLoadTasks.erase(it);
            }
            const bool isNew = !state->cachedVocabularies.contains(hash);
            state->cachedVocabularies[hash] = prepared;
            state->markUsed(hash);
            state->evict();
            if (isNew) {
                state->logger.info("custom_vocabulary_boost_loaded",
                                   {{"terms", static_cast<long long>(prepared->context.terms.size())}});
            }
        }
        slot->setValue(std::move(prepared));
        return;
    } catch (...) {
        failure = std::current_exception();
    }
    // Published once this thread has let go of the error.
    forget();
    slot->setError(std::move(failure));
}

}  // namespace

SonarithCustomVocabularyRescorer::SonarithCustomVocabularyRescorer()
    : SonarithCustomVocabularyRescorer(makeSonarithCtcKeywordBoostingBackend(), defaultModelDirectory) {}

SonarithCustomVocabularyRescorer::SonarithCustomVocabularyRescorer(
    std::shared_ptr<CtcKeywordBoostingBackend> backend, ModelDirectoryProvider modelDirectory)
    : state_(std::make_shared<State>()) {
    state_->backend = std::move(backend);
    state_->modelDirectory = std::move(modelDirectory);
}

SonarithCustomVocabularyRescorer::~SonarithCustomVocabularyRescorer() = default;

bool SonarithCustomVocabularyRescorer::isPrepared(const CustomVocabularyBoostingVocabulary& vocabulary) {
    if (vocabulary.isEmpty()) return true;
    const std::lock_guard lock(state_->mutex);
    return state_->cachedVocabularies.contains(vocabulary.contentHash);
}

void SonarithCustomVocabularyRescorer::prepare(const CustomVocabularyBoostingVocabulary& vocabulary) {
    prepare(vocabulary, {});
}

void SonarithCustomVocabularyRescorer::prepare(const CustomVocabularyBoostingVocabulary& vocabulary,
                                               std::stop_token stop) {
    if (vocabulary.isEmpty()) return;
    std::shared_ptr<VocabularySlot> slot;
    {
        const std::lock_guard lock(state_->mutex);
        const auto& hash = vocabulary.contentHash;
        if (state_->cachedVocabularies.contains(hash)) {
            state_->markUsed(hash);
            return;
        }
        if (const auto it = state_->cachedVocabularyLoadTasks.find(hash);
            it != state_->cachedVocabularyLoadTasks.end()) {
            slot = it->second;
        } else {
            throwIfCancelled(stop);
            slot = std::make_shared<VocabularySlot>();
            state_->cachedVocabularyLoadTasks.emplace(hash, slot);
            // Registered before the work starts, so that callers for the same
            // set meanwhile share it.
            BackgroundTasks::shared().run("custom vocabulary preparation",
                                          [state = state_, vocabulary, slot](std::stop_token workStop) {
                                              runPreparation(state, vocabulary, slot, workStop);
                                          });
        }
    }
    if (!slot->waitSettled(stop)) throw CancellationError();
    (void)slot->get();
}

CustomVocabularyRescoringResult SonarithCustomVocabularyRescorer::rescore(
    const CustomVocabularyRescoringRequest& request) {
    if (request.vocabulary.isEmpty() || request.audioSamples.empty() || !request.tokenTimings ||
        request.tokenTimings->empty()) {
        return passThrough(request);
    }
    std::shared_ptr<const CachedVocabulary> prepared;
    {
        const std::lock_guard lock(state_->mutex);
        const auto it = state_->cachedVocabularies.find(request.vocabulary.contentHash);
        if (it == state_->cachedVocabularies.end()) {
            throw CustomVocabularyBoostingError(CustomVocabularyBoostingError::Kind::unpreparedVocabulary);
        }
        prepared = it->second;
    }
    const auto spotted = prepared->spotter->spotKeywordsWithLogProbs(request.audioSamples, prepared->context,
                                                                     std::nullopt);
    if (spotted.logProbs.empty()) return passThrough(request);
    const auto output = prepared->rescorer->ctcTokenRescore({.transcript = request.transcript,
                                                             .tokenTimings = *request.tokenTimings,
                                                             .logProbs = spotted.logProbs,
                                                             .frameDuration = spotted.frameDuration,
                                                             .cbw = prepared->cbw,
                                                             .marginSeconds = prepared->marginSeconds,
                                                             .minSimilarity = Configuration::minSimilarity});
    CustomVocabularyRescoringResult result{.text = output.text};
    for (const auto& detection : spotted.detections) appendOnce(result.detectedTerms, detection.term);
    for (const auto& decision : output.replacements) {
        if (!decision.shouldReplace) continue;
        ++result.replacementCount;
        if (decision.replacementWord) appendOnce(result.appliedTerms, *decision.replacementWord);
    }
    if (output.wasModified) {
        state_->logger.info("custom_vocabulary_boost_applied",
                            {{"terms", static_cast<long long>(request.vocabulary.terms.size())},
                             {"replacements", result.replacementCount}});
    }
    return result;
}

bool SonarithCustomVocabularyRescorer::hasPreparationInFlight(const std::string& contentHash) const {
    const std::lock_guard lock(state_->mutex);
    return state_->cachedVocabularyLoadTasks.contains(contentHash);
}

// ---------------------------------------------------------------- factories

std::shared_ptr<CustomVocabularyRescoring> makeSonarithCustomVocabularyRescorer() {
    return std::make_shared<SonarithCustomVocabularyRescorer>();
}

std::shared_ptr<CustomVocabularyBoostingTermProviding> makeRepositoryCustomVocabularyBoostingTermProvider(
    std::shared_ptr<CustomWordRepositoryProtocol> repository) {
    return std::make_shared<RepositoryCustomVocabularyBoostingTermProvider>(std::move(repository));
}

}  // namespace tolvane
