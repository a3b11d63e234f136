#pragma once
// Moves the user's vocabulary into and out of a vocabulary bundle
// (core/text/VocabularyBundle.hpp).
//
// Export: the manual custom words (learned ones regenerate per machine) and
// every snippet. Import is two steps: `decodePreview` decodes, checks and
// normalises a bundle and compares it with the stored vocabulary without
// changing anything; `apply` writes that preview under a conflict policy in
// one write transaction, so it writes everything or nothing.
//
// Words and triggers match through a key: the full Unicode lower-case
// mapping. Under `skip` the stored (or earlier imported) entry with a key
// wins; under `replace` and `replaceAll` the matched row is deleted and the
// imported entry inserted as a new manual row. `replaceAll` first deletes
// the manual words and the snippets the file does not hold (learned words
// stay) and refuses a preview whose snapshot no longer matches the store.
// Every row one apply writes carries the same `updatedAt`.
//
//     VocabularyImportExportService service(words, snippets, dbQueue, "1.4.0", [] { return Date(); });
//     const auto preview = service.decodePreview(bytes);
//     const auto result = service.apply(preview, VocabularyImportExportService::ConflictPolicy::skip);
//
// The service keeps no state between calls and may be shared.

#include "base/Date.hpp"
#include "base/EnumTable.hpp"
#include "core/text/CustomWord.hpp"
#include "core/text/TextSnippet.hpp"
#include "core/text/VocabularyBundle.hpp"
#include "core/text/VocabularyImportError.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

class CustomWordRepositoryProtocol;
class TextSnippetRepositoryProtocol;
class DatabaseQueue;

class VocabularyImportExportService {
public:
    using ImportError = VocabularyImportError;
    using Clock = std::function<Date()>;

    enum class ConflictPolicy { skip, replace, replaceAll };
    friend constexpr auto enumTable(ConflictPolicy) {
        using enum ConflictPolicy;
        return enumRawValues<ConflictPolicy>({{skip, "skip"}, {replace, "replace"}, {replaceAll, "replace-all"}});
    }

    struct ImportPreview {
        VocabularyBundle bundle;
        std::int64_t wordsTotal = 0;
        std::int64_t snippetsTotal = 0;
        // The file's words (triggers) whose key matches a stored one, in file order.
        std::vector<std::string> wordConflicts{};
        std::vector<std::string> snippetConflicts{};
        // Every later occurrence of a key already seen in the file, as spelled there.
        std::vector<std::string> duplicateWords{};
        std::vector<std::string> duplicateSnippets{};
        // What a `replaceAll` would delete, in store order.
        std::vector<std::string> wordsRemoved{};
        std::vector<std::string> snippetsRemoved{};
        // Stored learned words the file does not hold.
        std::int64_t learnedWordsPreserved = 0;
        // The store as read for the preview: the snapshot `replaceAll` checks.
        std::vector<CustomWord> existingWords{};
        std::vector<TextSnippet> existingSnippets{};

        [[nodiscard]] bool hasConflicts() const {
            return !wordConflicts.empty() || !snippetConflicts.empty() || !duplicateWords.empty() ||
                   !duplicateSnippets.empty();
        }
        [[nodiscard]] bool hasRemovals() const { return !wordsRemoved.empty() || !snippetsRemoved.empty(); }

        bool operator==(const ImportPreview&) const = default;
    };

    struct ExportResult {
        VocabularyBundle bundle;
        std::string data;

        bool operator==(const ExportResult&) const = default;
    };

    struct ImportResult {
        std::int64_t wordsAdded = 0;
        std::int64_t wordsReplaced = 0;
        std::int64_t wordsSkipped = 0;
        std::int64_t snippetsAdded = 0;
        std::int64_t snippetsReplaced = 0;
        std::int64_t snippetsSkipped = 0;
        std::int64_t wordsRemoved = 0;
        std::int64_t snippetsRemoved = 0;

        bool operator==(const ImportResult&) const = default;
    };

    VocabularyImportExportService(std::shared_ptr<CustomWordRepositoryProtocol> customWordRepo,
                                   std::shared_ptr<TextSnippetRepositoryProtocol> snippetRepo,
                                   std::shared_ptr<DatabaseQueue> dbQueue, std::optional<std::string> appVersion,
                                   Clock clock);

    // Store errors pass through unchanged.
    [[nodiscard]] VocabularyBundle makeBundle() const;
    [[nodiscard]] std::string exportData() const;
    [[nodiscard]] ExportResult exportBundleData() const;
    // "Tolvane-Vocabulary-2025-04-18.json", the UTC date of `now` (or of the clock).
    [[nodiscard]] std::string suggestedFilename(std::optional<Date> now = std::nullopt) const;

    // Throws ImportError (decodingFailed, invalidSchema, unsupportedVersion,
    // invalidEntry, checked in that order before the store is read) or a
    // store error. Changes nothing.
    [[nodiscard]] ImportPreview decodePreview(std::string_view data) const;
    // Throws ImportError (emptyReplaceAll before touching the database,
    // stalePreview inside the transaction) or a database error; either
    // leaves the store as it was.
    ImportResult apply(const ImportPreview& preview, ConflictPolicy policy) const;

private:
    std::shared_ptr<CustomWordRepositoryProtocol> customWordRepo_;
    std::shared_ptr<TextSnippetRepositoryProtocol> snippetRepo_;
    std::shared_ptr<DatabaseQueue> dbQueue_;
    std::optional<std::string> appVersion_;
    Clock clock_;
};

}  // namespace tolvane
