#include "base/JSONEncoder.hpp"

#include "base/NumberText.hpp"
#include "base/UTF8.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolvane {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

unsigned char folded(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

// Case-insensitive comparison with runs of digits compared by value.
int compareKeys(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t runA = i;
            std::size_t runB = j;
            while (runA < a.size() && a[runA] == '0') ++runA;
            while (runB < b.size() && b[runB] == '0') ++runB;
            std::size_t endA = runA;
            std::size_t endB = runB;
            while (endA < a.size() && isDigit(a[endA])) ++endA;
            while (endB < b.size() && isDigit(b[endB])) ++endB;
            const std::size_t lengthA = endA - runA;
            const std::size_t lengthB = endB - runB;
            if (lengthA != lengthB) return lengthA < lengthB ? -1 : 1;
            if (const int c = a.substr(runA, lengthA).compare(b.substr(runB, lengthB)); c != 0) return c < 0 ? -1 : 1;
            i = endA;
            j = endB;
            continue;
        }
        const unsigned char ca = folded(a[i]);
        const unsigned char cb = folded(b[j]);
        if (ca != cb) return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

// Writes a value of either key storage (name-sorted `json`, insertion-ordered
// `ordered_json`) under the same rules; the storage order is the member order
// unless the options sort the keys.
template <class Json>
class Writer {
public:
    Writer(const JSONEncoder::Options& options, std::string& out) : options_(options), out_(out) {}

    void write(const Json& value, int depth) {
        using value_t = typename Json::value_t;
        switch (value.type()) {
            case value_t::null:
                out_ += "null";
                break;
            case value_t::boolean:
                out_ += value.template get<bool>() ? "true" : "false";
                break;
            case value_t::number_integer:
                out_ += numberText(value.template get<std::int64_t>());
                break;
            case value_t::number_unsigned:
                out_ += numberText(value.template get<std::uint64_t>());
                break;
            case value_t::number_float: {
                const double number = value.template get<double>();
                if (!std::isfinite(number)) {
                    throw JSONEncodingError(numberText(number) + " is not a valid JSON number");
                }
                out_ += shortestNumberText(number);
                break;
            }
            case value_t::string:
                writeString(value.template get_ref<const std::string&>());
                break;
            case value_t::array:
                writeArray(value, depth);
                break;
            case value_t::object:
                writeObject(value, depth);
                break;
            case value_t::binary:
                throw JSONEncodingError("binary values have no JSON form");
            case value_t::discarded:
                throw JSONEncodingError("a discarded value has no JSON form");
        }
    }

private:
    void newline(int depth) {
        if (!options_.pretty) return;
        out_ += '\n';
        out_.append(static_cast<std::size_t>(depth) * 2, ' ');
    }

    void writeArray(const Json& array, int depth) {
        if (array.empty()) {
            out_ += "[]";
            return;
        }
        out_ += '[';
        bool first = true;
        for (const auto& element : array) {
            if (!first) out_ += ',';
            first = false;
            newline(depth + 1);
            write(element, depth + 1);
        }
        newline(depth);
        out_ += ']';
    }

    void writeObject(const Json& object, int depth) {
        if (object.empty()) {
            out_ += "{}";
            return;
        }
        const auto& members = object.template get_ref<const typename Json::object_t&>();
        std::vector<const typename Json::object_t::value_type*> ordered;
        ordered.reserve(members.size());
        for (const auto& member : members) ordered.push_back(&member);
        if (options_.sortedKeys) {
            std::sort(ordered.begin(), ordered.end(),
                      [](const auto* a, const auto* b) { return jsonKeyLess(a->first, b->first); });
        }
        out_ += '{';
        bool first = true;
        for (const auto* member : ordered) {
            if (!first) out_ += ',';
            first = false;
            newline(depth + 1);
            writeString(member->first);
            out_ += options_.pretty ? " : " : ":";
            write(member->second, depth + 1);
        }
        newline(depth);
        out_ += '}';
    }

    void writeString(const std::string& text) {
        static constexpr char hex[] = "0123456789abcdef";
        out_ += '"';
        const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
        std::size_t i = 0;
        while (i < text.size()) {
            const unsigned char c = bytes[i];
            if (c >= 0x80) {
                const std::size_t length = utf8SequenceLength(text, i);
                if (length == 0) {
                    out_ += "\xEF\xBF\xBD";  // U+FFFD for a malformed byte
                    ++i;
                } else {
                    out_.append(text, i, length);
                    i += length;
                }
                continue;
            }
            switch (c) {
                case '"': out_ += "\\\""; break;
                case '\\': out_ += "\\\\"; break;
                case '/': out_ += options_.escapeSlashes ? "\\/" : "/"; break;
                case '\n': out_ += "\\n"; break;
                case '\r': out_ += "\\r"; break;
                case '\t': out_ += "\\t"; break;
                case '\b': out_ += "\\b"; break;
                case '\f': out_ += "\\f"; break;
                default:
                    if (c < 0x20) {
                        out_ += "\\u00";
                        out_ += hex[c >> 4];
                        out_ += hex[c & 0x0F];
                    } else {
                        out_ += static_cast<char>(c);
                    }
            }
            ++i;
        }
        out_ += '"';
    }

    const JSONEncoder::Options& options_;
    std::string& out_;
};

}  // namespace

std::string JSONEncodingError::description() const {
    return "The value could not be encoded as JSON: " + detail_ + ".";
}

std::string JSONEncoder::encode(const nlohmann::json& value) const {
    std::string out;
    Writer<nlohmann::json>(options_, out).write(value, 0);
    return out;
}

void JSONEncoder::encode(const nlohmann::json& value, std::string& out) const {
    out += encode(value);
}

template <std::same_as<nlohmann::ordered_json> Json>
std::string JSONEncoder::encode(const Json& value) const {
    std::string out;
    Writer<Json>(options_, out).write(value, 0);
    return out;
}

template <std::same_as<nlohmann::ordered_json> Json>
void JSONEncoder::encode(const Json& value, std::string& out) const {
    out += encode(value);
}

template std::string JSONEncoder::encode<nlohmann::ordered_json>(const nlohmann::ordered_json& value) const;
template void JSONEncoder::encode<nlohmann::ordered_json>(const nlohmann::ordered_json& value,
                                                          std::string& out) const;

nlohmann::json JSONEncoder::dateValue(const Date& date) const {
    switch (options_.dateForm) {
        case JSONDateForm::iso8601:
            return date.iso8601String();
        case JSONDateForm::millisecondsSince1970:
            return date.millisecondsSince1970();
        case JSONDateForm::secondsSinceReferenceDate:
            return date.secondsSinceReferenceDate();
    }
    return date.secondsSinceReferenceDate();
}

template <class Json>
Json jsonNumber(float value) {
    if (!std::isfinite(value)) return static_cast<double>(value);
    char buffer[32];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    double result = 0;
    std::from_chars(buffer, written.ptr, result);
    return result;
}

template nlohmann::json jsonNumber<nlohmann::json>(float value);
template nlohmann::ordered_json jsonNumber<nlohmann::ordered_json>(float value);

bool jsonKeyLess(std::string_view a, std::string_view b) {
    if (const int c = compareKeys(a, b); c != 0) return c < 0;
    return a < b;  // UTF-8 byte order is code point order
}

}  // namespace tolvane
