#include "platform/net/HttpHeaders.hpp"

#include <algorithm>

namespace platform {

namespace {
char lowercasedASCIIByte(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool HttpHeaders::namesEqual(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowercasedASCIIByte(x) == lowercasedASCIIByte(y); });
}

HttpHeaders::HttpHeaders(std::initializer_list<Field> fields) : fields_(fields) {}

std::optional<std::string> HttpHeaders::value(std::string_view name) const {
    std::optional<std::string> result;
    for (const auto& [fieldName, fieldValue] : fields_) {
        if (!namesEqual(fieldName, name)) continue;
        if (result) {
            result->append(", ");
            result->append(fieldValue);
        } else {
            result = fieldValue;
        }
    }
    return result;
}

std::vector<std::string> HttpHeaders::values(std::string_view name) const {
    std::vector<std::string> result;
    for (const auto& [fieldName, fieldValue] : fields_) {
        if (namesEqual(fieldName, name)) result.push_back(fieldValue);
    }
    return result;
}

bool HttpHeaders::contains(std::string_view name) const {
    return std::any_of(fields_.begin(), fields_.end(), [&](const Field& f) { return namesEqual(f.first, name); });
}

void HttpHeaders::set(std::string name, std::string value) {
    auto first = std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return namesEqual(f.first, name); });
    if (first == fields_.end()) {
        fields_.emplace_back(std::move(name), std::move(value));
        return;
    }
    first->first = std::move(name);
    first->second = std::move(value);
    const auto& kept = first->first;
    fields_.erase(std::remove_if(std::next(first), fields_.end(), [&](const Field& f) { return namesEqual(f.first, kept); }),
                  fields_.end());
}

void HttpHeaders::add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

void HttpHeaders::remove(std::string_view name) {
    fields_.erase(std::remove_if(fields_.begin(), fields_.end(), [&](const Field& f) { return namesEqual(f.first, name); }),
                  fields_.end());
}

}  // namespace platform
