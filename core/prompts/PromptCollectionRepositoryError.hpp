#pragma once
// The failures of the prompt collection store.

#include "base/EnumTable.hpp"
#include "base/Error.hpp"
#include "base/UUID.hpp"

#include <optional>
#include <string>

namespace tolvane {

class PromptCollectionRepositoryError final : public Error {
public:
    enum class Kind { duplicateName, collectionNotFound, emptyName, invalidOrder };
    friend constexpr auto enumTable(Kind) {
        using enum Kind;
        return enumCaseNames<Kind>({
            {duplicateName, "duplicateName"},
            {collectionNotFound, "collectionNotFound"},
            {emptyName, "emptyName"},
            {invalidOrder, "invalidOrder"},
        });
    }

    static PromptCollectionRepositoryError duplicateName(std::string name) {
        PromptCollectionRepositoryError error(Kind::duplicateName);
        error.name_ = std::move(name);
        return error;
    }
    static PromptCollectionRepositoryError collectionNotFound(UUID id) {
        PromptCollectionRepositoryError error(Kind::collectionNotFound);
        error.id_ = id;
        return error;
    }
    static PromptCollectionRepositoryError emptyName() { return PromptCollectionRepositoryError(Kind::emptyName); }
    static PromptCollectionRepositoryError invalidOrder() {
        return PromptCollectionRepositoryError(Kind::invalidOrder);
    }

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] const std::string& name() const { return name_; }
    [[nodiscard]] const std::optional<UUID>& collectionID() const { return id_; }

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "PromptCollectionRepositoryError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(kind_)); }

private:
    explicit PromptCollectionRepositoryError(Kind kind) : kind_(kind) {}

    Kind kind_;
    std::string name_;
    std::optional<UUID> id_;
};

}  // namespace tolvane
