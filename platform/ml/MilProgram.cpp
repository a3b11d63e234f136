#include "platform/ml/MilProgram.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <set>

#include "platform/ml/MLModelError.hpp"

namespace platform::mil {

namespace {

constexpr int kMaxDepth = 64;
constexpr std::size_t kMaxStringLength = std::size_t{1} << 20;

enum class TokenKind { identifier, number, string, punct, arrow, end };

struct Token {
    TokenKind kind = TokenKind::end;
    std::string text;
    int line = 1;
};

[[noreturn]] void failAtLine(int line, const std::string& message) {
    throw MLModelError(MLModelError::Case::malformedProgram, "line " + std::to_string(line) + ": " + message);
}

bool isIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isIdentChar(char c) { return isIdentStart(c) || (c >= '0' && c <= '9'); }
bool isDigitChar(char c) { return c >= '0' && c <= '9'; }

class Lexer {
public:
    explicit Lexer(std::string_view text) : text_(text) {}

    Token next() {
        skipSpace();
        Token token;
        token.line = line_;
        if (pos_ >= text_.size()) return token;
        const char c = text_[pos_];
        if (c == '-' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '>') {
            pos_ += 2;
            token.kind = TokenKind::arrow;
            token.text = "->";
            return token;
        }
        if (isDigitChar(c) || ((c == '-' || c == '+' || c == '.') && pos_ + 1 < text_.size() &&
                           (isDigitChar(text_[pos_ + 1]) || text_[pos_ + 1] == '.' || startsWord(pos_ + 1)))) {
            token.kind = TokenKind::number;
            token.text = lexNumber();
            return token;
        }
        if (isIdentStart(c)) {
            const std::size_t start = pos_;
            while (pos_ < text_.size() && isIdentChar(text_[pos_])) ++pos_;
            token.kind = TokenKind::identifier;
            token.text = std::string(text_.substr(start, pos_ - start));
            return token;
        }
        if (c == '"') {
            token.kind = TokenKind::string;
            token.text = lexString();
            return token;
        }
        static constexpr std::string_view kPunct = "()[]{}<>,=;?:";
        if (kPunct.find(c) != std::string_view::npos) {
            ++pos_;
            token.kind = TokenKind::punct;
            token.text = std::string(1, c);
            return token;
        }
        failAtLine(line_, std::string("unexpected character '") + (static_cast<unsigned char>(c) >= 32 ? std::string(1, c) : "?") + "'");
    }

private:
    bool startsWord(std::size_t at) const {
        auto rest = text_.substr(at);
        return rest.starts_with("inf") || rest.starts_with("nan");
    }

    void skipSpace() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '\n') {
                ++line_;
                ++pos_;
            } else if (c == ' ' || c == '\t' || c == '\r') {
                ++pos_;
            } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
                while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
            } else {
                break;
            }
        }
    }

    std::string lexNumber() {
        const std::size_t start = pos_;
        if (text_[pos_] == '-' || text_[pos_] == '+') ++pos_;
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (isIdentChar(c) || c == '.') {
                ++pos_;
            } else if ((c == '-' || c == '+') && pos_ > start) {
                const char prev = text_[pos_ - 1];
                const bool hex = text_.substr(start, pos_ - start).find_first_of("xX") != std::string_view::npos;
                if ((hex && (prev == 'p' || prev == 'P')) || (!hex && (prev == 'e' || prev == 'E'))) {
                    ++pos_;
                } else {
                    break;
                }
            } else {
                break;
            }
        }
        return std::string(text_.substr(start, pos_ - start));
    }

    std::string lexString() {
        ++pos_;
        std::string out;
        while (true) {
            if (pos_ >= text_.size()) failAtLine(line_, "unterminated string");
            const char c = text_[pos_++];
            if (c == '"') break;
            if (c == '\n') ++line_;
            if (c == '\\') {
                if (pos_ >= text_.size()) failAtLine(line_, "unterminated string");
                const char e = text_[pos_++];
                switch (e) {
                    case 'n': out += '\n'; break;
                    case 't': out += '\t'; break;
                    case 'r': out += '\r'; break;
                    case '"': out += '"'; break;
                    case '\\': out += '\\'; break;
                    default: out += e; break;
                }
            } else {
                out += c;
            }
            if (out.size() > kMaxStringLength) failAtLine(line_, "string too long");
        }
        return out;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    int line_ = 1;
};

bool parseNumberText(const std::string& text, double& value) {
    std::string_view s = text;
    bool negative = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s == "inf") {
        value = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return true;
    }
    if (s == "nan") {
        value = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    if (s.empty()) return false;
    std::chars_format format = std::chars_format::general;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        format = std::chars_format::hex;
    }
    auto result = std::from_chars(s.data(), s.data() + s.size(), value, format);
    if (result.ec != std::errc() || result.ptr != s.data() + s.size()) return false;
    if (negative) value = -value;
    return true;
}

class Parser {
public:
    explicit Parser(std::string_view text) : lexer_(text) { advance(); }

    Program parseProgram() {
        Program program;
        expectIdent("program");
        expectPunct("(");
        if (tok_.kind != TokenKind::number && tok_.kind != TokenKind::identifier) failAtLine(tok_.line, "expected a program version");
        program.version = tok_.text;
        advance();
        expectPunct(")");
        if (isPunct("[")) program.attributes = parseAttributes(0);
        expectPunct("{");
        std::set<std::string> names;
        while (!isPunct("}")) {
            if (tok_.kind == TokenKind::end) failAtLine(tok_.line, "unexpected end of program");
            Function function = parseFunction();
            if (!names.insert(function.name).second) failAtLine(function.line, "function \"" + function.name + "\" is defined twice");
            program.functions.push_back(std::move(function));
        }
        advance();
        if (tok_.kind != TokenKind::end) failAtLine(tok_.line, "unexpected text after the program");
        if (program.functions.empty()) failAtLine(tok_.line, "the program has no function");
        return program;
    }

private:
    void advance() { tok_ = lexer_.next(); }
    bool isPunct(std::string_view p) const { return tok_.kind == TokenKind::punct && tok_.text == p; }
    void expectPunct(std::string_view p) {
        if (!isPunct(p)) failAtLine(tok_.line, "expected '" + std::string(p) + "' but found '" + describe() + "'");
        advance();
    }
    void expectIdent(std::string_view word) {
        if (tok_.kind != TokenKind::identifier || tok_.text != word) {
            failAtLine(tok_.line, "expected '" + std::string(word) + "' but found '" + describe() + "'");
        }
        advance();
    }
    std::string identifier(std::string_view what) {
        if (tok_.kind != TokenKind::identifier) failAtLine(tok_.line, "expected " + std::string(what) + " but found '" + describe() + "'");
        std::string text = tok_.text;
        advance();
        return text;
    }
    std::string describe() const {
        if (tok_.kind == TokenKind::end) return "end of text";
        return tok_.text.size() > 40 ? tok_.text.substr(0, 40) + "…" : tok_.text;
    }
    void enter(int depth) const {
        if (depth > kMaxDepth) failAtLine(tok_.line, "nesting too deep");
    }

    Function parseFunction() {
        Function function;
        function.line = tok_.line;
        expectIdent("func");
        function.name = identifier("a function name");
        expectPunct("<");
        function.opset = identifier("an operation set");
        expectPunct(">");
        expectPunct("(");
        std::set<std::string> defined;
        if (!isPunct(")")) {
            while (true) {
                TypeSpec type = parseType(0);
                std::string name = identifier("an input name");
                if (!defined.insert(name).second) failAtLine(tok_.line, "input \"" + name + "\" is declared twice");
                function.inputs.emplace_back(std::move(type), std::move(name));
                if (isPunct(",")) {
                    advance();
                    continue;
                }
                break;
            }
        }
        expectPunct(")");
        if (isPunct("[")) (void)parseAttributes(0);
        expectPunct("{");
        while (!isPunct("}")) {
            if (tok_.kind == TokenKind::end) failAtLine(tok_.line, "unexpected end of function \"" + function.name + "\"");
            function.operations.push_back(parseOperation());
        }
        advance();
        if (tok_.kind != TokenKind::arrow) failAtLine(tok_.line, "expected '->' after function \"" + function.name + "\"");
        advance();
        expectPunct("(");
        if (!isPunct(")")) {
            while (true) {
                function.outputs.push_back(identifier("an output name"));
                if (isPunct(",")) {
                    advance();
                    continue;
                }
                break;
            }
        }
        expectPunct(")");
        expectPunct(";");
        return function;
    }

    Operation parseOperation() {
        Operation op;
        op.line = tok_.line;
        while (true) {
            TypeSpec type = parseType(0);
            std::string name = identifier("an output name");
            op.outputs.emplace_back(std::move(type), std::move(name));
            if (isPunct(",")) {
                advance();
                continue;
            }
            break;
        }
        expectPunct("=");
        op.type = identifier("an operation name");
        expectPunct("(");
        std::set<std::string> seen;
        if (!isPunct(")")) {
            while (true) {
                std::string name = identifier("an argument name");
                if (!seen.insert(name).second) failAtLine(tok_.line, "argument \"" + name + "\" is given twice");
                expectPunct("=");
                op.arguments.emplace_back(std::move(name), parseArgument());
                if (isPunct(",")) {
                    advance();
                    continue;
                }
                break;
            }
        }
        expectPunct(")");
        if (isPunct("[")) op.attributes = parseAttributes(0);
        expectPunct(";");
        return op;
    }

    ArgumentItem parseArgumentItem() {
        ArgumentItem item;
        if (tok_.kind != TokenKind::identifier) failAtLine(tok_.line, "expected a variable or a value but found '" + describe() + "'");
        // A literal begins with a type followed by "(" or "<"; a reference is a lone name.
        Token saved = tok_;
        const bool typeWord = saved.text == "tensor" || fromRaw<DType>(saved.text).has_value();
        if (typeWord) {
            Lexer probe = lexer_;
            Token after = probe.next();
            if (after.kind == TokenKind::punct && (after.text == "(" || after.text == "<")) {
                item.literal = parseLiteral(0);
                return item;
            }
        }
        item.reference = saved.text;
        advance();
        return item;
    }

    Argument parseArgument() {
        Argument argument;
        if (isPunct("(")) {
            argument.isList = true;
            advance();
            if (!isPunct(")")) {
                while (true) {
                    argument.items.push_back(parseArgumentItem());
                    if (isPunct(",")) {
                        advance();
                        continue;
                    }
                    break;
                }
            }
            expectPunct(")");
            return argument;
        }
        argument.items.push_back(parseArgumentItem());
        return argument;
    }

    std::map<std::string, Literal> parseAttributes(int depth) {
        enter(depth);
        std::map<std::string, Literal> attributes;
        expectPunct("[");
        if (!isPunct("]")) {
            while (true) {
                std::string name = identifier("an attribute name");
                expectPunct("=");
                attributes[name] = parseLiteral(depth + 1);
                if (isPunct(",")) {
                    advance();
                    continue;
                }
                break;
            }
        }
        expectPunct("]");
        return attributes;
    }

    Dim parseDim() {
        Dim dim;
        if (tok_.kind == TokenKind::number) {
            double value = 0;
            if (!parseNumberText(tok_.text, value) || value < 0 || value != std::floor(value) || value > 9.0e15) {
                failAtLine(tok_.line, "invalid dimension '" + describe() + "'");
            }
            dim.value = static_cast<std::int64_t>(value);
        } else if (tok_.kind == TokenKind::identifier) {
            dim.symbol = tok_.text;
        } else if (isPunct("?")) {
            dim.symbol = "?";
        } else {
            failAtLine(tok_.line, "expected a dimension but found '" + describe() + "'");
        }
        advance();
        return dim;
    }

    std::vector<Dim> parseDims() {
        std::vector<Dim> dims;
        expectPunct("[");
        if (!isPunct("]")) {
            while (true) {
                dims.push_back(parseDim());
                if (dims.size() > 64) failAtLine(tok_.line, "too many dimensions");
                if (isPunct(",")) {
                    advance();
                    continue;
                }
                break;
            }
        }
        expectPunct("]");
        return dims;
    }

    TypeSpec parseType(int depth) {
        enter(depth);
        TypeSpec type;
        const int line = tok_.line;
        const std::string word = identifier("a type");
        type.text = word;
        if (word == "tensor") {
            expectPunct("<");
            const std::string dtype = identifier("a data type");
            auto parsed = fromRaw<DType>(dtype);
            if (!parsed) failAtLine(line, "unknown data type \"" + dtype + "\"");
            type.dtype = *parsed;
            expectPunct(",");
            type.dims = parseDims();
            expectPunct(">");
            type.kind = TypeSpec::Kind::tensor;
            type.text = "tensor<" + dtype + ", " + shapeText(type.shape()) + ">";
            return type;
        }
        if (auto scalar = fromRaw<DType>(word)) {
            type.kind = TypeSpec::Kind::scalar;
            type.dtype = *scalar;
            return type;
        }
        if (word == "state") {
            expectPunct("<");
            TypeSpec inner = parseType(depth + 1);
            expectPunct(">");
            if (inner.kind != TypeSpec::Kind::tensor) failAtLine(line, "a state must hold a tensor");
            inner.kind = TypeSpec::Kind::state;
            inner.text = "state<" + inner.text + ">";
            return inner;
        }
        // dict<...>, list<...>, tuple<...>: kept only as text.
        type.kind = TypeSpec::Kind::other;
        if (isPunct("<")) {
            advance();
            while (!isPunct(">")) {
                if (isPunct("[")) {
                    (void)parseDims();
                } else if (tok_.kind == TokenKind::number || isPunct("?")) {
                    advance();
                } else {
                    (void)parseType(depth + 1);
                }
                if (isPunct(",")) advance();
                else if (!isPunct(">")) failAtLine(tok_.line, "malformed type \"" + word + "\"");
            }
            advance();
        }
        return type;
    }

    Literal parseLiteral(int depth) {
        enter(depth);
        Literal literal;
        literal.type = parseType(depth + 1);
        expectPunct("(");
        literal.data = parseData(depth + 1);
        expectPunct(")");
        return literal;
    }

    DataNode parseData(int depth) {
        enter(depth);
        DataNode node;
        if (tok_.kind == TokenKind::number) {
            node.kind = DataNode::Kind::number;
            node.text = tok_.text;
            if (!parseNumberText(tok_.text, node.number)) failAtLine(tok_.line, "invalid number '" + describe() + "'");
            advance();
            return node;
        }
        if (tok_.kind == TokenKind::string) {
            node.kind = DataNode::Kind::string;
            node.text = tok_.text;
            advance();
            return node;
        }
        if (tok_.kind == TokenKind::identifier) {
            if (tok_.text == "true" || tok_.text == "false") {
                node.kind = DataNode::Kind::boolean;
                node.boolean = tok_.text == "true";
                advance();
                return node;
            }
            if (tok_.text == "inf" || tok_.text == "nan") {
                node.kind = DataNode::Kind::number;
                node.text = tok_.text;
                (void)parseNumberText(tok_.text, node.number);
                advance();
                return node;
            }
            if (tok_.text == "BLOBFILE") return parseBlob(depth);
            // A nested typed literal: keep its data.
            return parseLiteral(depth + 1).data;
        }
        if (isPunct("[") || isPunct("{")) {
            const std::string close = isPunct("[") ? "]" : "}";
            node.kind = DataNode::Kind::list;
            advance();
            if (!isPunct(close)) {
                while (true) {
                    node.items.push_back(parseData(depth + 1));
                    if (isPunct(",")) {
                        advance();
                        continue;
                    }
                    break;
                }
            }
            expectPunct(close);
            return node;
        }
        failAtLine(tok_.line, "expected a value but found '" + describe() + "'");
    }

    DataNode parseBlob(int depth) {
        DataNode node;
        node.kind = DataNode::Kind::blob;
        const int line = tok_.line;
        advance();
        expectPunct("(");
        bool havePath = false;
        bool haveOffset = false;
        while (!isPunct(")")) {
            const std::string key = identifier("\"path\" or \"offset\"");
            expectPunct("=");
            Literal value = parseLiteral(depth + 1);
            if (key == "path" && value.data.kind == DataNode::Kind::string) {
                node.blobPath = value.data.text;
                havePath = true;
            } else if (key == "offset" && value.data.kind == DataNode::Kind::number) {
                const std::string& text = value.data.text;
                std::uint64_t offset = 0;
                auto result = std::from_chars(text.data(), text.data() + text.size(), offset);
                if (result.ec != std::errc() || result.ptr != text.data() + text.size()) {
                    failAtLine(line, "invalid blob offset '" + text + "'");
                }
                node.blobOffset = offset;
                haveOffset = true;
            } else {
                failAtLine(line, "invalid BLOBFILE argument \"" + key + "\"");
            }
            if (isPunct(",")) advance();
            else if (!isPunct(")")) failAtLine(tok_.line, "malformed BLOBFILE");
        }
        advance();
        if (!havePath || !haveOffset) failAtLine(line, "BLOBFILE needs a path and an offset");
        return node;
    }

    Lexer lexer_;
    Token tok_;
};

void flattenInto(const DataNode& node, std::vector<double>& out, int depth) {
    if (depth > kMaxDepth) {
        throw MLModelError(MLModelError::Case::malformedProgram, "value nesting too deep");
    }
    switch (node.kind) {
        case DataNode::Kind::number: out.push_back(node.number); break;
        case DataNode::Kind::boolean: out.push_back(node.boolean ? 1 : 0); break;
        case DataNode::Kind::list:
            for (const auto& item : node.items) flattenInto(item, out, depth + 1);
            break;
        default:
            throw MLModelError(MLModelError::Case::malformedProgram, "a numeric value was expected");
    }
}

}  // namespace

Shape TypeSpec::shape() const {
    Shape shape;
    shape.reserve(dims.size());
    for (const auto& d : dims) shape.push_back(d.value);
    return shape;
}

const Argument* Operation::argument(std::string_view name) const {
    for (const auto& [key, value] : arguments) {
        if (key == name) return &value;
    }
    return nullptr;
}

const Function* Program::function(std::string_view name) const {
    for (const auto& f : functions) {
        if (f.name == name) return &f;
    }
    return nullptr;
}

Program parseProgram(std::string_view text) { return Parser(text).parseProgram(); }

std::vector<double> flattenNumbers(const DataNode& node) {
    std::vector<double> out;
    flattenInto(node, out, 0);
    return out;
}

}  // namespace platform::mil
