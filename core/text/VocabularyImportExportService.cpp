#include "core/text/VocabularyImportExportService.hpp"

#include "core/database/DatabaseQueue.hpp"
#include "core/text/CustomWordRepository.hpp"
#include "core/text/TextSnippetRepository.hpp"
#include "core/text/VocabularyDecodingError.hpp"
#include "platform/text/Text.hpp"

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
std::set<std::string> compare(const std::vector<Entry>& entries, const std::vector<Stored>& stored,
                              EntryText entryText, StoredText storedText, std::vector<std::string>& conflicts,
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

// The word or snippet pass of an apply: one entry after the other against a
// key map that takes in every inserted row.
template <typename Stored, typename Entry, typename Make, typename StoredText, typename EntryText, typename Remove,
          typename Save>
void importPass(const std::vector<Stored>& stored, const std::vector<Entry>& entries, Policy policy,
                StoredText storedText, EntryText entryText, Make make, Remove remove, Save save,
                std::int64_t& added, std::int64_t& replaced, std::int64_t& skipped) {
    std::unordered_map<std::string, Stored> byKey;
    for (const auto& record : stored) byKey.insert_or_assign(matchKey(storedText(record)), record);
    for (const auto& entry : entries) {
        const auto key = matchKey(entryText(entry));
        const auto match = byKey.find(key);
        const bool matched = match != byKey.end();
        if (matched && policy == Policy::skip) {
            ++skipped;
            continue;
        }
        // The unique indexes fold ASCII case: the old row must go first.
        if (matched) remove(match->second.id);
        const auto record = make(entry);
        save(record);
        byKey.insert_or_assign(key, record);
        ++(matched ? replaced : added);
    }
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

    const auto wordKeys = compare(
        bundle.customWords, preview.existingWords, [](const auto& w) -> const std::string& { return w.word; },
        [](const CustomWord& w) -> const std::string& { return w.word; }, preview.wordConflicts,
        preview.duplicateWords);
    const auto triggerKeys = compare(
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

        importPass(
            CustomWordRepository::fetchAll(db), bundle.customWords, policy,
            [](const CustomWord& w) -> const std::string& { return w.word; },
            [](const VocabularyBundle::ExportedCustomWord& w) -> const std::string& { return w.word; },
            [&](const VocabularyBundle::ExportedCustomWord& w) {
                return CustomWord{UUID(), w.word, w.replacement, CustomWord::Source::manual, w.isEnabled,
                                  w.createdAt.value_or(now), now};
            },
            [&](const UUID& id) { CustomWordRepository::remove(db, id); },
            [&](const CustomWord& w) { CustomWordRepository::save(db, w); }, result.wordsAdded,
            result.wordsReplaced, result.wordsSkipped);

        importPass(
            TextSnippetRepository::fetchAll(db), bundle.textSnippets, policy,
            [](const TextSnippet& s) -> const std::string& { return s.trigger; },
            [](const VocabularyBundle::ExportedTextSnippet& s) -> const std::string& { return s.trigger; },
            [&](const VocabularyBundle::ExportedTextSnippet& s) {
                return TextSnippet{UUID(), s.trigger, s.expansion, s.isEnabled, 0, s.action,
                                   s.createdAt.value_or(now), now};
            },
            [&](const UUID& id) { TextSnippetRepository::remove(db, id); },
            [&](const TextSnippet& s) { TextSnippetRepository::save(db, s); }, result.snippetsAdded,
            result.snippetsReplaced, result.snippetsSkipped);
        return result;
    });
}

}  // namespace tolvane
