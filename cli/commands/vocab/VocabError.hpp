#pragma once
// The failure of `vocab words` and `vocab snippets` when a typed id names no
// record or several, or a snippet trigger is taken, and of `vocab process
// --copy` when the clipboard cannot be written. The message is the whole
// description; it counts as a runtime failure (exit code 1).

#include "base/EnumTable.hpp"
#include "base/Error.hpp"

#include <string>

namespace tolvane {

class VocabError final : public Error {
public:
    enum class Kind { notFound, ambiguous, duplicate, clipboardUnavailable };
    friend constexpr auto enumTable(Kind) {
        using enum Kind;
        return enumCaseNames<Kind>({{notFound, "notFound"},
                                    {ambiguous, "ambiguous"},
                                    {duplicate, "duplicate"},
                                    {clipboardUnavailable, "clipboardUnavailable"}});
    }

    static VocabError notFound(std::string message) { return {Kind::notFound, std::move(message)}; }
    static VocabError ambiguous(std::string message) { return {Kind::ambiguous, std::move(message)}; }
    static VocabError duplicate(std::string message) { return {Kind::duplicate, std::move(message)}; }
    static VocabError clipboardUnavailable(std::string message) {
        return {Kind::clipboardUnavailable, std::move(message)};
    }

    [[nodiscard]] Kind kind() const { return kind_; }

    [[nodiscard]] std::string description() const override { return message_; }
    [[nodiscard]] std::string typeName() const override { return "VocabError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(kind_)); }

private:
    VocabError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::string message_;
};

}  // namespace tolvane
