#pragma once
// The text key-value interface of the core's secrets: API keys of language
// model providers, the sharing credentials. `KeychainKeyValueStore` keeps
// them in the key store; tests pass a store kept in memory.

#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

class KeyValueStore {
public:
    virtual ~KeyValueStore() = default;
    // None when the item does not exist; a store failure throws.
    [[nodiscard]] virtual std::optional<std::string> getString(std::string_view key) = 0;
    // Creates the item or replaces its text.
    virtual void setString(std::string_view value, std::string_view key) = 0;
    // Removes the item; removing a missing item is no error.
    virtual void remove(std::string_view key) = 0;
};

}  // namespace tolvane
