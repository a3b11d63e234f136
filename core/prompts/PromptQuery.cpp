#include "core/prompts/PromptQuery.hpp"

#include <string>

namespace tolvane {

std::vector<Prompt> PromptQuery::fetchAll(std::optional<Prompt::Category> category, bool visibleOnly,
                                          bool autoRunOnly, Database& db) {
    std::string sql(Prompt::joinedSelectSQL);
    sql += "\nWHERE p.deletedAt IS NULL";
    StatementArguments arguments;
    if (category) {
        sql += " AND p.category = ?";
        arguments.emplace_back(std::string(rawValue(*category)));
    }
    if (visibleOnly) sql += " AND p.isVisible = 1";
    if (autoRunOnly) sql += " AND p.isAutoRun = 1";
    sql += " ORDER BY p.sortOrder ASC, p.name ASC";
    std::vector<Prompt> prompts;
    db.forEach(sql, arguments, [&](const Row& row) { prompts.push_back(Prompt::fromRow(row)); });
    return prompts;
}

std::vector<Prompt> PromptQuery::fetchJoined(std::string_view clauses, const StatementArguments& arguments,
                                             Database& db) {
    std::string sql(Prompt::joinedSelectSQL);
    sql += clauses;
    std::vector<Prompt> prompts;
    db.forEach(sql, arguments, [&](const Row& row) { prompts.push_back(Prompt::fromRow(row)); });
    return prompts;
}

std::optional<Prompt> PromptQuery::fetch(const UUID& id, bool includeDeleted, Database& db) {
    auto prompts = fetchJoined(includeDeleted ? "\nWHERE p.id = ?" : "\nWHERE p.id = ? AND p.deletedAt IS NULL", {id}, db);
    if (prompts.empty()) return std::nullopt;
    return std::move(prompts.front());
}

}  // namespace tolvane
