#include "core/text/VocabularyImportExportService.hpp"

#include "core/database/DatabaseQueue.hpp"
#include "core/text/CustomWordRepository.hpp"
#include "core/text/TextSnippetRepository.hpp"
#include "core/text/VocabularyDecodingError.hpp"
#include "platform/text/Text.hpp"

#include <functional>
#include <map>
#include <set>
#include <unordered_map>

namespace tolvane {
namespace {

using Policy = VocabularyImportExportService::ConflictPolicy;

std::string matchKey(std::string_view text) { return platform::lowercased(text); }

template <typename Record>
std::map<UUID, Record> byID(const std::vector<Record>& records) {
    std::map<UUID, Record> map;
    for (const auto& record : records) map.emplace(record.id, record);
    return map;
}

// Fills `conflicts` and `duplicates` for one list of the file and returns its keys.
template <typename Entry, typename Stored, typename EntryText, typename StoredText>
std::set<std::string> collectConflictsAndDuplicates(const std::vector<Entry>& entries,
                                                    const std::vector<Stored>& stored, EntryText entryText,
                                                    StoredText storedText,
                                                    std::vector<std::string>& conflicts,
                                                    std::vector<std::string>& duplicates) {
    std::set<std::string> storedKeys;
    for (const auto& record : stored) storedKeys.insert(matchKey(storedText(record)));
    std::set<std::string> seen;
    for (const auto& entry : entries) {
        const auto& text = entryText(entry);
        auto key = matchKey(text);
        if (storedKeys.contains(key)) conflicts.push_back(text);
        if (!seen.insert(std::move(key)).second) duplicates.push_back(text);
    }
    return seen;
}

// The word or snippet pass of an apply: the rows stored before it, the
// file's entries, and how to key, build, remove and save a row.
template <typename Stored, typename Entry>
struct ImportPassRequest {
    std::vector<Stored> stored;
    const std::vector<Entry>& entries;
    Policy policy = Policy::skip;
    std::function<const std::string&(const Stored&)> storedText;
    std::function<const std::string&(const Entry&)> entryText;
    std::function<Stored(const Entry&)> make;
    std::function<void(const UUID&)> remove;
    std::function<void(const Stored&)> save;
};

struct ImportPassCounts {
    std::int64_t added = 0;
    std::int64_t replaced = 0;
    std::int64_t skipped = 0;
};

// One entry after the other against a key map that takes in every inserted row.
template <typename Stored, typename Entry>
ImportPassCounts importPass(const ImportPassRequest<Stored, Entry>& request) {
    ImportPassCounts counts;
    std::unordered_map<std::string, Stored> byKey;
    for (const auto& record : request.stored) byKey.insert_or_assign(matchKey(request.storedText(record)), record);
    for (const auto& entry : request.entries) {
        const auto key = matchKey(request.entryText(entry));
        const auto match = byKey.find(key);
        const bool matched = match != byKey.end();
        if (matched && request.policy == Policy::skip) {
            ++counts.skipped;
            continue;
        }
        // The unique indexes fold ASCII case: the old row must go first.
        if (matched) request.remove(match->second.id);
        const auto record = request.make(entry);
        request.save(record);
        byKey.insert_or_assign(key, record);
        ++(matched ? counts.replaced : counts.added);
    }
    return counts;
}

}  // namespace

VocabularyImportExportService::VocabularyImportExportService(
    std::shared_ptr<CustomWordRepositoryProtocol> customWordRepo,
    std::shared_ptr<TextSnippetRepositoryProtocol> snippetRepo, std::shared_ptr<DatabaseQueue> dbQueue,
    std::optional<std::string> appVersion, Clock clock)
    : customWordRepo_(std::move(customWordRepo)),
      snippetRepo_(std::move(snippetRepo)),
      dbQueue_(std::move(dbQueue)),
      appVersion_(std::move(appVersion)),
      clock_(std::move(clock)) {}

VocabularyBundle VocabularyImportExportService::makeBundle() const {
    std::vector<VocabularyBundle::ExportedCustomWord> words;
    for (const auto& word : customWordRepo_->fetchAll()) {
        if (word.source != CustomWord::Source::manual) continue;
        words.push_back({word.word, word.replacement, word.isEnabled, word.createdAt});
    }
    std::vector<VocabularyBundle::ExportedTextSnippet> snippets;
    for (const auto& s : snippetRepo_->fetchAll()) {
        snippets.push_back({s.trigger, s.expansion, s.isEnabled, s.action, s.createdAt});
    }
    return VocabularyBundle(clock_(), appVersion_, std::move(words), std::move(snippets));
}

std::string VocabularyImportExportService::exportData() const { return makeBundle().encoded(); }

VocabularyImportExportService::ExportResult VocabularyImportExportService::exportBundleData() const {
    auto bundle = makeBundle();
    auto data = bundle.encoded();
    return {std::move(bundle), std::move(data)};
}

std::string VocabularyImportExportService::suggestedFilename(std::optional<Date> now) const {
    const Date date = now ? *now : clock_();
    return "Tolvane-Vocabulary-" + date.iso8601String().substr(0, 10) + ".json";
}

VocabularyImportExportService::ImportPreview VocabularyImportExportService::decodePreview(std::string_view data) const {
    std::optional<VocabularyBundle> decoded;
    try {
        decoded = VocabularyBundle::decode(data);
    } catch (const VocabularyDecodingError& error) {
        throw ImportError::decodingFailed(error.detail());
    }
    ImportPreview preview{.bundle = validatedBundle(*decoded)};
    const auto& bundle = preview.bundle;
    preview.existingWords = customWordRepo_->fetchAll();
    preview.existingSnippets = snippetRepo_->fetchAll();
    preview.wordsTotal = static_cast<std::int64_t>(bundle.customWords.size());
    preview.snippetsTotal = static_cast<std::int64_t>(bundle.textSnippets.size());

    const auto wordKeys = collectConflictsAndDuplicates(
        bundle.customWords, preview.existingWords, [](const auto& w) -> const std::string& { return w.word; },
        [](const CustomWord& w) -> const std::string& { return w.word; }, preview.wordConflicts,
        preview.duplicateWords);
    const auto triggerKeys = collectConflictsAndDuplicates(
        bundle.textSnippets, preview.existingSnippets, [](const auto& s) -> const std::string& { return s.trigger; },
        [](const TextSnippet& s) -> const std::string& { return s.trigger; }, preview.snippetConflicts,
        preview.duplicateSnippets);

    for (const auto& word : preview.existingWords) {
        if (wordKeys.contains(matchKey(word.word))) continue;
        if (word.source == CustomWord::Source::learned) {
            ++preview.learnedWordsPreserved;
        } else {
            preview.wordsRemoved.push_back(word.word);
        }
    }
    for (const auto& snippet : preview.existingSnippets) {
        if (!triggerKeys.contains(matchKey(snippet.trigger))) preview.snippetsRemoved.push_back(snippet.trigger);
    }
    return preview;
}

VocabularyImportExportService::ImportResult VocabularyImportExportService::apply(const ImportPreview& preview,
                                                                                 ConflictPolicy policy) const {
    if (policy == ConflictPolicy::replaceAll && preview.wordsTotal == 0 && preview.snippetsTotal == 0) {
        throw ImportError::emptyReplaceAll();
    }
    const Date now = clock_();
    const auto& bundle = preview.bundle;
    return dbQueue_->write([&](Database& db) {
        ImportResult result;
        if (policy == ConflictPolicy::replaceAll) {
            if (byID(CustomWordRepository::fetchAll(db)) != byID(preview.existingWords) ||
                byID(TextSnippetRepository::fetchAll(db)) != byID(preview.existingSnippets)) {
                throw ImportError::stalePreview();
            }
            std::set<std::string> wordKeys;
            for (const auto& w : bundle.customWords) wordKeys.insert(matchKey(w.word));
            std::set<std::string> triggerKeys;
            for (const auto& s : bundle.textSnippets) triggerKeys.insert(matchKey(s.trigger));
            for (const auto& word : preview.existingWords) {
                if (wordKeys.contains(matchKey(word.word)) || word.source == CustomWord::Source::learned) continue;
                CustomWordRepository::remove(db, word.id);
                ++result.wordsRemoved;
            }
            for (const auto& snippet : preview.existingSnippets) {
                if (triggerKeys.contains(matchKey(snippet.trigger))) continue;
                TextSnippetRepository::remove(db, snippet.id);
                ++result.snippetsRemoved;
            }
        }

        using WordPass = ImportPassRequest<CustomWord, VocabularyBundle::ExportedCustomWord>;
        const ImportPassCounts words = importPass(WordPass{
            .stored = CustomWordRepository::fetchAll(db),
            .entries = bundle.customWords,
            .policy = policy,
            .storedText = [](const CustomWord& w) -> const std::string& { return w.word; },
            .entryText = [](const VocabularyBundle::ExportedCustomWord& w) -> const std::string& { return w.word; },
            .make =
                [&](const VocabularyBundle::ExportedCustomWord& w) {
                    return CustomWord{UUID(), w.word, w.replacement, CustomWord::Source::manual, w.isEnabled,
                                      w.createdAt.value_or(now), now};
                },
            .remove = [&](const UUID& id) { CustomWordRepository::remove(db, id); },
            .save = [&](const CustomWord& w) { CustomWordRepository::save(db, w); },
        });
        result.wordsAdded = words.added;
        result.wordsReplaced = words.replaced;
        result.wordsSkipped = words.skipped;

        using SnippetPass = ImportPassRequest<TextSnippet, VocabularyBundle::ExportedTextSnippet>;
        const ImportPassCounts snippets = importPass(SnippetPass{
            .stored = TextSnippetRepository::fetchAll(db),
            .entries = bundle.textSnippets,
            .policy = policy,
            .storedText = [](const TextSnippet& s) -> const std::string& { return s.trigger; },
            .entryText = [](const VocabularyBundle::ExportedTextSnippet& s) -> const std::string& { return s.trigger; },
            .make =
                [&](const VocabularyBundle::ExportedTextSnippet& s) {
                    return TextSnippet{UUID(), s.trigger, s.expansion, s.isEnabled, 0, s.action,
                                       s.createdAt.value_or(now), now};
                },
            .remove = [&](const UUID& id) { TextSnippetRepository::remove(db, id); },
            .save = [&](const TextSnippet& s) { TextSnippetRepository::save(db, s); },
        });
        result.snippetsAdded = snippets.added;
        result.snippetsReplaced = snippets.replaced;
        result.snippetsSkipped = snippets.skipped;
        return result;
    });
}

}  // namespace tolvane
