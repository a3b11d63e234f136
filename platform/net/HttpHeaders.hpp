#pragma once
// An ordered list of HTTP header fields with case-insensitive names.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

class HttpHeaders {
public:
    using Field = std::pair<std::string, std::string>;

    HttpHeaders() = default;
    HttpHeaders(std::initializer_list<Field> fields);

    // The value of a field; several fields of that name are joined with ", ".
    [[nodiscard]] std::optional<std::string> value(std::string_view name) const;
    // Every value of that name, in order.
    [[nodiscard]] std::vector<std::string> values(std::string_view name) const;
    [[nodiscard]] bool contains(std::string_view name) const;

    // Replaces every field of that name with one field.
    void set(std::string name, std::string value);
    // Appends a field, keeping others of that name.
    void add(std::string name, std::string value);
    void remove(std::string_view name);
    void clear() { fields_.clear(); }

    [[nodiscard]] const std::vector<Field>& fields() const { return fields_; }
    [[nodiscard]] bool empty() const { return fields_.empty(); }
    [[nodiscard]] std::size_t size() const { return fields_.size(); }

    bool operator==(const HttpHeaders&) const = default;

    // ASCII case-insensitive comparison of header names.
    static bool namesEqual(std::string_view a, std::string_view b);

private:
    std::vector<Field> fields_;
};

}  // namespace platform
