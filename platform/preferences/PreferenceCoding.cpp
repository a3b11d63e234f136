#include "platform/preferences/PreferenceCoding.hpp"

#include "base/ASCIIText.hpp"
#include "base/JSONEncoder.hpp"
#include "platform/crypto/Base64.hpp"

#include <ctime>
#include <cstdio>
#include <chrono>
#include <nlohmann/json.hpp>

#include <array>
#include <cmath>

namespace platform {

using nlohmann::json;

namespace {

constexpr std::string_view dateTag = "$date";
constexpr std::string_view dataTag = "$data";
constexpr std::string_view dictTag = "$dict";

bool isTag(std::string_view key) { return key == dateTag || key == dataTag || key == dictTag; }

json toJSON(const PreferenceValue& value);

json objectToJSON(const PreferenceDictionary& dictionary) {
    json object = json::object();
    for (const auto& [key, member] : dictionary) object[key] = toJSON(member);
    return object;
}

json toJSON(const PreferenceValue& value) {
    struct Visitor {
        json operator()(bool v) const { return v; }
        json operator()(std::int64_t v) const { return v; }
        json operator()(double v) const { return v; }
        json operator()(const std::string& v) const { return v; }
        json operator()(const PreferenceData& v) const { return json{{std::string(dataTag), base64Encoded(v)}}; }
        json operator()(const tolvane::Date& v) const { return json{{std::string(dateTag), v.millisecondsSince1970()}}; }
        json operator()(const PreferenceArray& v) const {
            json array = json::array();
            for (const auto& element : v) array.push_back(toJSON(element));
            return array;
        }
        json operator()(const PreferenceDictionary& v) const {
            if (v.size() == 1 && isTag(v.begin()->first)) return json{{std::string(dictTag), objectToJSON(v)}};
            return objectToJSON(v);
        }
    };
    return std::visit(Visitor{}, value.storage());
}

std::optional<PreferenceValue> fromJSON(const json& value);

PreferenceDictionary objectFromJSON(const json& object) {
    PreferenceDictionary dictionary;
    for (const auto& [key, member] : object.items()) {
        if (auto decoded = fromJSON(member)) dictionary.emplace(key, std::move(*decoded));
    }
    return dictionary;
}

std::optional<PreferenceValue> taggedFromJSON(const json& object) {
    if (object.size() != 1) return std::nullopt;
    const auto first = object.begin();
    const std::string& key = first.key();
    const json& member = first.value();
    if (key == dateTag && member.is_number()) {
        if (member.is_number_float()) return tolvane::Date::fromMillisecondsSince1970(std::llround(member.get<double>()));
        if (member.is_number_integer()) return tolvane::Date::fromMillisecondsSince1970(member.get<std::int64_t>());
    }
    if (key == dataTag && member.is_string()) {
        if (auto data = base64Decoded(member.get_ref<const std::string&>())) return PreferenceValue(std::move(*data));
    }
    if (key == dictTag && member.is_object()) return PreferenceValue(objectFromJSON(member));
    return std::nullopt;
}

std::optional<PreferenceValue> fromJSON(const json& value) {
    switch (value.type()) {
        case json::value_t::boolean: return PreferenceValue(value.get<bool>());
        case json::value_t::number_integer: return PreferenceValue(value.get<std::int64_t>());
        case json::value_t::number_unsigned: {
            const auto number = value.get<std::uint64_t>();
            if (number <= static_cast<std::uint64_t>(INT64_MAX)) return PreferenceValue(static_cast<std::int64_t>(number));
            return PreferenceValue(static_cast<double>(number));
        }
        case json::value_t::number_float: return PreferenceValue(value.get<double>());
        case json::value_t::string: return PreferenceValue(value.get<std::string>());
        case json::value_t::array: {
            PreferenceArray array;
            for (const auto& element : value) {
                if (auto decoded = fromJSON(element)) array.push_back(std::move(*decoded));
            }
            return PreferenceValue(std::move(array));
        }
        case json::value_t::object: {
            if (auto tagged = taggedFromJSON(value)) return tagged;
            return PreferenceValue(objectFromJSON(value));
        }
        default: return std::nullopt;
    }
}

// Whether arrays and objects nest more than `limit` levels deep (brackets
// inside strings do not count).
bool nestsDeeperThan(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

}  // namespace


void validatePreferenceValue(const PreferenceValue& value) {
    if (const auto* d = value.getIf<double>()) {
        if (!std::isfinite(*d)) throw PreferenceValueError("a double must be finite");
    } else if (const auto* s = value.getIf<std::string>()) {
        if (!isValidUTF8(*s)) throw PreferenceValueError("a string must be UTF-8 text");
    } else if (const auto* a = value.getIf<PreferenceArray>()) {
        for (const auto& element : *a) validatePreferenceValue(element);
    } else if (const auto* m = value.getIf<PreferenceDictionary>()) {
        for (const auto& [key, member] : *m) {
            if (!isValidUTF8(key)) throw PreferenceValueError("a key must be UTF-8 text");
            validatePreferenceValue(member);
        }
    }
}

std::string encodePreferenceDocument(const PreferenceDictionary& document) {
    validatePreferenceValue(PreferenceValue(document));
    const tolvane::JSONEncoder encoder({.pretty = true, .sortedKeys = true, .escapeSlashes = false});
    // Written as a plain object even when its one key looks like a tag: the
    // top level of a document is always a dictionary.
    std::string text = encoder.encode(objectToJSON(document));
    text += '\n';
    return text;
}

std::optional<PreferenceDictionary> decodePreferenceDocument(std::string_view text) {
    if (tolvane::trimmedASCII(text, " \t\r\n").empty()) return PreferenceDictionary{};
    // Decoding recurses once per level: a crafted file of nested brackets
    // must be refused before it can exhaust the stack.
    if (nestsDeeperThan(text, maximumPreferenceNesting)) return std::nullopt;
    json parsed = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object()) return std::nullopt;
    return objectFromJSON(parsed);
}

std::string corruptFileSuffix() {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, ".corrupt-%04d%02d%02d-%02d%02d%02d-%03d", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>(ms % 1000));
    return buffer;
}

}  // namespace platform
