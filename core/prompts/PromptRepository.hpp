#pragma once
// Reads and small edits of the prompt library (table `prompts` joined with
// the active row of `prompt_versions`).
//
// Every read returns prompts with their active version's text, settings and
// model override; a prompt whose active version row is missing is left out.
// Lists are ordered by `sortOrder`, then by name (byte order), except the
// deleted list. Writes of whole prompts go through PromptEditingService;
// the switches below never write a version. Each operation is one read or
// write transaction; database errors propagate.

#include "base/UUID.hpp"
#include "core/prompts/Prompt.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace tolvane {

class DatabaseQueue;

class PromptRepository {
public:
    explicit PromptRepository(std::shared_ptr<DatabaseQueue> dbQueue) : dbQueue_(std::move(dbQueue)) {}

    // Live prompts (not soft-deleted) of both categories.
    [[nodiscard]] std::vector<Prompt> fetchAll();
    // Live, visible prompts, of `category` when given.
    [[nodiscard]] std::vector<Prompt> fetchVisible(std::optional<Prompt::Category> category);
    // Live, visible, auto-run result prompts.
    [[nodiscard]] std::vector<Prompt> fetchAutoRunPrompts();
    // A live prompt; none when missing or soft-deleted.
    [[nodiscard]] std::optional<Prompt> fetch(const UUID& id);
    [[nodiscard]] std::optional<Prompt> fetchIncludingDeleted(const UUID& id);
    // Soft-deleted prompts, most recently changed first, then by name.
    [[nodiscard]] std::vector<Prompt> fetchDeleted();

    // PromptEditingService::save with origin `user` and no change note.
    Prompt save(const Prompt& prompt);

    // Turns auto-run on or off for one source of a live result prompt (a
    // transform or missing prompt is left alone). Enabling makes the prompt
    // visible and adds the source (a prompt that did not auto-run starts with
    // that source alone); all four sources become the global scope. Disabling
    // removes the source (the global scope becomes the other three); an empty
    // scope turns auto-run off and clears the scope.
    void setAutoRun(const UUID& id, TranscriptionSourceType source, bool enabled);
    // Stores the meeting-notes switch of a live result prompt.
    void setIncludeMeetingNotes(const UUID& id, bool enabled);
    // Live built-ins become visible again; result built-ins also get the
    // global source scope.
    void restoreDefaults();

private:
    std::shared_ptr<DatabaseQueue> dbQueue_;
};

}  // namespace tolvane
