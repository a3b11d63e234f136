#include "cli/runner/CommandParser.hpp"

#include "cli/contract/ArgumentParserError.hpp"

#include "base/ASCIIText.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <sstream>
#include <utility>

namespace tolvane {

namespace {

constexpr std::size_t maximumDepth = 4;  // the root and three levels below it
constexpr std::size_t helpLabelWidth = 24;
const std::vector<std::string> helpFlagNames = {"-h", "--help"};
constexpr const char* versionFlagName = "--version";
// Ends the options: every later word is an operand of the chosen command.
constexpr std::string_view endOfOptions = "--";
// "tolvane-cli help <command> ..." shows the help of that command.
constexpr std::string_view helpCommandName = "help";

bool isHelpFlag(const std::string& token) {
    return std::find(helpFlagNames.begin(), helpFlagNames.end(), token) != helpFlagNames.end();
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

std::vector<std::string> splitNames(std::string_view names) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= names.size()) {
        auto comma = names.find(',', start);
        if (comma == std::string_view::npos) comma = names.size();
        std::string name(trimmedASCII(names.substr(start, comma - start), " "));
        if (!name.empty()) out.push_back(std::move(name));
        start = comma + 1;
    }
    return out;
}

std::string longestName(const std::vector<std::string>& names) {
    std::string best;
    for (const auto& name : names) {
        if (name.size() > best.size()) best = name;
    }
    return best;
}

std::string valuePlaceholder(const ArgumentSet::Definition& definition) {
    std::string name = definition.options.valueName;
    if (name.empty()) {
        if (definition.kind == ArgumentSet::Kind::positional) {
            name = definition.positionalName;
        } else {
            name = longestName(definition.names);
            name.erase(0, name.find_first_not_of('-'));
        }
    }
    return "<" + name + ">";
}

// "--limit <limit>" / "<query>" / "--json": how messages name an argument.
std::string argumentLabel(const ArgumentSet::Definition& definition) {
    switch (definition.kind) {
    case ArgumentSet::Kind::positional:
        return valuePlaceholder(definition);
    case ArgumentSet::Kind::flag:
        return longestName(definition.names);
    case ArgumentSet::Kind::option:
        return longestName(definition.names) + " " + valuePlaceholder(definition);
    }
    return {};
}

std::string quotedList(const std::vector<std::string>& values) {
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += (i + 1 == values.size()) ? " and " : ", ";
        out += "'" + values[i] + "'";
    }
    return out;
}

std::string cliNames(const std::vector<std::string>& names) { return joined(names, ","); }

// One command of the tree built for a parse or for help.
struct Node {
    std::unique_ptr<ParsableCommand> command;
    CommandConfiguration configuration;
    ArgumentSet arguments;
    std::vector<std::string> path;
    CLI::App* app = nullptr;
    std::vector<std::unique_ptr<Node>> children;
    // Per definition: the option (or flag), and the negated flag if any.
    std::vector<CLI::Option*> cliOptions;
    std::vector<CLI::Option*> cliNegatedOptions;
    CLI::Option* versionFlag = nullptr;

    [[nodiscard]] Node* child(const std::string& word) const {
        for (const auto& child : children) {
            if (child->configuration.commandName == word) return child.get();
            const auto& aliases = child->configuration.aliases;
            if (std::find(aliases.begin(), aliases.end(), word) != aliases.end()) return child.get();
        }
        return nullptr;
    }
};

std::unique_ptr<Node> makeNode(const CommandFactory& factory, const std::vector<std::string>& parentPath,
                               std::size_t depth) {
    auto node = std::make_unique<Node>();
    node->command = factory();
    node->configuration = node->command->configuration();
    node->path = parentPath;
    node->path.push_back(node->configuration.commandName);
    node->command->defineArguments(node->arguments);
    if (depth + 1 < maximumDepth) {
        for (const auto& sub : node->configuration.subcommands) {
            node->children.push_back(makeNode(sub, node->path, depth + 1));
        }
    } else if (!node->configuration.subcommands.empty()) {
        fatal("commands nest at most three levels below the root: " + joined(node->path, " "));
    }
    return node;
}

// Only the nodes along `path` (below the root) get their children built, so
// help for one command does not build the whole tree.
std::unique_ptr<Node> makeNodeAlong(const CommandFactory& factory, const std::vector<std::string>& parentPath,
                                    std::span<const std::string> path) {
    auto node = std::make_unique<Node>();
    node->command = factory();
    node->configuration = node->command->configuration();
    node->path = parentPath;
    node->path.push_back(node->configuration.commandName);
    node->command->defineArguments(node->arguments);
    for (const auto& sub : node->configuration.subcommands) {
        auto child = std::make_unique<Node>();
        child->command = sub();
        child->configuration = child->command->configuration();
        child->path = node->path;
        child->path.push_back(child->configuration.commandName);
        node->children.push_back(std::move(child));
    }
    if (!path.empty()) {
        for (std::size_t i = 0; i < node->children.size(); ++i) {
            const auto& config = node->children[i]->configuration;
            const bool matches = config.commandName == path.front() ||
                                 std::find(config.aliases.begin(), config.aliases.end(), path.front()) !=
                                     config.aliases.end();
            if (matches) {
                node->children[i] = makeNodeAlong(node->configuration.subcommands[i], node->path, path.subspan(1));
                break;
            }
        }
    }
    return node;
}

void attachToCLI(Node& node, CLI::App& app) {
    node.app = &app;
    app.set_help_flag("-h,--help", "Show help information.");
    app.allow_extras();
    if (!node.children.empty()) app.require_subcommand(0, 1);
    if (!node.configuration.version.empty()) {
        node.versionFlag = app.add_flag(std::string(versionFlagName));
    }
    std::size_t positionalIndex = 0;
    for (const auto& definition : node.arguments.definitions()) {
        CLI::Option* option = nullptr;
        CLI::Option* negated = nullptr;
        switch (definition.kind) {
        case ArgumentSet::Kind::flag:
            option = app.add_flag(cliNames(definition.names));
            if (!definition.negatedNames.empty()) negated = app.add_flag(cliNames(definition.negatedNames));
            break;
        case ArgumentSet::Kind::option:
            option = app.add_option(cliNames(definition.names));
            option->expected(1);
            option->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
            break;
        case ArgumentSet::Kind::positional:
            option = app.add_option("_positional" + std::to_string(positionalIndex++));
            if (definition.binding.isVector) {
                option->expected(1, CLI::detail::expected_max_vector_size);
                option->allow_extra_args(true);
            } else {
                option->expected(1);
            }
            break;
        }
        node.cliOptions.push_back(option);
        node.cliNegatedOptions.push_back(negated);
    }
    for (const auto& child : node.children) {
        auto* sub = app.add_subcommand(child->configuration.commandName, child->configuration.abstract);
        for (const auto& alias : child->configuration.aliases) sub->alias(alias);
        attachToCLI(*child, *sub);
    }
}

// The chain of commands that the parse selected, from the root down.
std::vector<Node*> selectedChain(Node& root) {
    std::vector<Node*> chain{&root};
    Node* node = &root;
    while (true) {
        auto parsed = node->app->get_subcommands();
        if (parsed.empty()) break;
        Node* next = nullptr;
        for (const auto& child : node->children) {
            if (child->app == parsed.front()) next = child.get();
        }
        if (next == nullptr) break;
        chain.push_back(next);
        node = next;
    }
    return chain;
}

// Inserts the names of default subcommands where the command line names none.
std::vector<std::string> withDefaultSubcommands(const Node& root, std::vector<std::string> arguments) {
    const Node* node = &root;
    std::size_t index = 0;
    // The root's own words come first; it has no default subcommand of its own.
    while (index < arguments.size()) {
        if (const Node* child = node->child(arguments[index])) {
            node = child;
            ++index;
            break;
        }
        if (arguments[index] == "--") return arguments;
        ++index;
    }
    if (node == &root) return arguments;
    while (!node->children.empty()) {
        if (index < arguments.size()) {
            if (const Node* child = node->child(arguments[index])) {
                node = child;
                ++index;
                continue;
            }
            if (isHelpFlag(arguments[index])) break;
        }
        const auto& fallback = node->configuration.defaultSubcommand;
        if (fallback.empty()) break;
        const Node* child = node->child(fallback);
        if (child == nullptr) break;
        arguments.insert(arguments.begin() + static_cast<std::ptrdiff_t>(index), fallback);
        node = child;
        ++index;
    }
    return arguments;
}

const ArgumentSet::Definition* optionNamed(const Node& node, const std::string& token) {
    const std::string name = token.substr(0, token.find('='));
    for (const auto& definition : node.arguments.definitions()) {
        if (definition.kind == ArgumentSet::Kind::positional) continue;
        if (std::find(definition.names.begin(), definition.names.end(), name) != definition.names.end()) {
            return &definition;
        }
    }
    return nullptr;
}

// Applies the parsed values of one command to its fields.
void applyValues(Node& node) {
    const auto& definitions = node.arguments.definitions();
    for (std::size_t i = 0; i < definitions.size(); ++i) {
        const auto& definition = definitions[i];
        CLI::Option* option = node.cliOptions[i];
        if (definition.kind == ArgumentSet::Kind::flag) {
            CLI::Option* negated = node.cliNegatedOptions[i];
            if (negated == nullptr) {
                if (option->count() > 0) definition.setFlag(true);
                continue;
            }
            // The last of the two given wins.
            const auto& order = node.app->parse_order();
            for (auto it = order.rbegin(); it != order.rend(); ++it) {
                if (*it == option) {
                    definition.setFlag(true);
                    break;
                }
                if (*it == negated) {
                    definition.setFlag(false);
                    break;
                }
            }
            continue;
        }
        const std::vector<std::string>& values = option->results();
        if (values.empty()) {
            const bool required = definition.kind == ArgumentSet::Kind::positional
                                      ? (definition.binding.isVector ? definition.options.required
                                                                     : !definition.binding.isOptional)
                                      : definition.options.required;
            if (required) {
                throw ParserError("Missing expected argument '" + argumentLabel(definition) + "'", node.path);
            }
            continue;
        }
        const auto& allowed = definition.options.allowedValues;
        if (!allowed.empty()) {
            for (const auto& value : values) {
                if (std::find(allowed.begin(), allowed.end(), value) == allowed.end()) {
                    throw ParserError("The value '" + value + "' is invalid for '" + argumentLabel(definition) +
                                          "'. Please provide one of " + quotedList(allowed) + ".",
                                      node.path);
                }
            }
        }
        const int invalid = definition.binding.assign(values);
        if (invalid >= 0) {
            throw ParserError("The value '" + values[static_cast<std::size_t>(invalid)] + "' is invalid for '" +
                                  argumentLabel(definition) + "'",
                              node.path);
        }
    }
}

// `operands` are the words after "--", taken by the chosen command only.
void checkLeftovers(Node& node, const std::vector<std::string>& operands = {}) {
    auto leftovers = node.app->remaining(false);
    if (auto* storage = node.arguments.remainingArguments()) {
        leftovers.insert(leftovers.end(), operands.begin(), operands.end());
        *storage = std::move(leftovers);
        return;
    }
    if (leftovers.empty()) {
        if (operands.empty()) return;
        throw ParserError("Unexpected argument '" + operands.front() + "'", node.path);
    }
    const std::string& first = leftovers.front();
    if (first.size() > 1 && first[0] == '-') {
        throw ParserError("Unknown option '" + first + "'", node.path);
    }
    if (!node.children.empty()) {
        throw ParserError("Unknown subcommand '" + first + "'", node.path);
    }
    throw ParserError("Unexpected argument '" + first + "'", node.path);
}

std::string usageLine(const Node& node) {
    if (!node.configuration.usage.empty()) return node.configuration.usage;
    std::string usage = joined(node.path, " ");
    for (const auto& definition : node.arguments.definitions()) {
        if (definition.options.hidden) continue;
        std::string part;
        switch (definition.kind) {
        case ArgumentSet::Kind::flag:
            part = "[" + longestName(definition.names) + "]";
            break;
        case ArgumentSet::Kind::option: {
            part = longestName(definition.names) + " " + valuePlaceholder(definition);
            if (definition.binding.isVector) part += " ...";
            if (!definition.options.required) part = "[" + part + "]";
            break;
        }
        case ArgumentSet::Kind::positional: {
            part = valuePlaceholder(definition);
            if (definition.binding.isVector) part += " ...";
            const bool optional =
                definition.binding.isVector ? !definition.options.required : definition.binding.isOptional;
            if (optional) part = "[" + part + "]";
            break;
        }
        }
        usage += " " + part;
    }
    if (node.arguments.remainingArguments() != nullptr) usage += " [<arguments> ...]";
    if (!node.children.empty()) usage += " <subcommand>";
    return usage;
}

void appendHelpRow(std::string& out, const std::string& label, const std::string& help) {
    out += "  " + label;
    if (help.empty()) {
        out += "\n";
        return;
    }
    if (label.size() < helpLabelWidth) {
        out += std::string(helpLabelWidth - label.size(), ' ');
    } else {
        out += "\n" + std::string(helpLabelWidth + 2, ' ');
    }
    out += help + "\n";
}

std::string helpLine(const ArgumentSet::Definition& definition) {
    std::string help = definition.options.help;
    if (!definition.options.defaultDescription.empty()) {
        if (!help.empty()) help += " ";
        help += "(default: " + definition.options.defaultDescription + ")";
    }
    if (!definition.options.allowedValues.empty() && definition.options.help.find("values:") == std::string::npos) {
        if (!help.empty()) help += " ";
        help += "(values: " + joined(definition.options.allowedValues, ", ") + ")";
    }
    return help;
}

std::string renderHelp(const Node& node) {
    std::string out;
    if (!node.configuration.abstract.empty()) out += "OVERVIEW: " + node.configuration.abstract + "\n\n";
    if (!node.configuration.discussion.empty()) out += node.configuration.discussion + "\n\n";
    out += "USAGE: " + usageLine(node) + "\n";
    if (!node.configuration.helpNote.empty()) return out + "\n" + node.configuration.helpNote;

    std::string arguments;
    std::string options;
    for (const auto& definition : node.arguments.definitions()) {
        if (definition.options.hidden) continue;
        if (definition.kind == ArgumentSet::Kind::positional) {
            appendHelpRow(arguments, valuePlaceholder(definition), helpLine(definition));
            continue;
        }
        auto names = definition.names;
        std::stable_sort(names.begin(), names.end(),
                         [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
        std::string label = joined(names, ", ");
        if (!definition.negatedNames.empty()) label += "/" + joined(definition.negatedNames, ", ");
        if (definition.kind == ArgumentSet::Kind::option) label += " " + valuePlaceholder(definition);
        appendHelpRow(options, label, helpLine(definition));
    }
    if (!node.configuration.version.empty()) appendHelpRow(options, versionFlagName, "Show the version.");
    appendHelpRow(options, joined(helpFlagNames, ", "), "Show help information.");

    if (!arguments.empty()) out += "\nARGUMENTS:\n" + arguments;
    out += "\nOPTIONS:\n" + options;

    std::string subcommands;
    for (const auto& child : node.children) {
        if (!child->configuration.shouldDisplay) continue;
        std::string label = child->configuration.commandName;
        if (label == node.configuration.defaultSubcommand) label += " (default)";
        appendHelpRow(subcommands, label, child->configuration.abstract);
    }
    if (!subcommands.empty()) {
        out += "\nSUBCOMMANDS:\n" + subcommands;
        out += "\n  See '" + joined(node.path, " ") + " <subcommand> --help' for detailed help.\n";
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

const Node* findAlong(const Node& root, std::span<const std::string> path) {
    const Node* node = &root;
    for (const auto& word : path) {
        const Node* next = node->child(word);
        if (next == nullptr) break;
        node = next;
    }
    return node;
}

CommandDescription describe(const Node& node) {
    CommandDescription description;
    description.path = node.path;
    description.hasSubcommands = !node.children.empty();
    for (const auto& definition : node.arguments.definitions()) {
        if (definition.kind == ArgumentSet::Kind::positional) {
            description.positionals.push_back({.name = definition.positionalName,
                                               .takesSeveral = definition.binding.isVector});
            continue;
        }
        CommandDescription::Option option{.names = definition.names,
                                          .takesValue = definition.kind == ArgumentSet::Kind::option,
                                          .hidden = definition.options.hidden};
        option.names.insert(option.names.end(), definition.negatedNames.begin(), definition.negatedNames.end());
        description.options.push_back(std::move(option));
    }
    return description;
}

void visitTree(const Node& node,
               const std::function<void(const ParsableCommand&, const CommandDescription&)>& visit) {
    visit(*node.command, describe(node));
    for (const auto& child : node.children) visitTree(*child, visit);
}

template <class Int>
std::optional<Int> parseInteger(std::string_view text) {
    Int value{};
    if (text.empty()) return std::nullopt;
    if constexpr (std::is_unsigned_v<Int>) {
        if (text.front() == '-') return std::nullopt;
    }
    auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

template <class Float>
std::optional<Float> parseFloating(std::string_view text) {
    Float value{};
    if (text.empty()) return std::nullopt;
    auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

// How many words after "--" the positional arguments of `node` take, given
// that `wordsGiven` words before it were positional: a list (or a command that
// takes every remaining argument) takes them all.
std::size_t operandCapacity(const Node& node, std::size_t wordsGiven) {
    if (node.arguments.remainingArguments() != nullptr) return std::numeric_limits<std::size_t>::max();
    std::size_t single = 0;
    for (const auto& definition : node.arguments.definitions()) {
        if (definition.kind != ArgumentSet::Kind::positional) continue;
        if (definition.binding.isVector) return std::numeric_limits<std::size_t>::max();
        ++single;
    }
    return single > wordsGiven ? single - wordsGiven : 0;
}

// Whether `token` is an option of `node` whose value is the next word.
bool valueFollows(const Node& node, const std::string& token) {
    const auto* definition = optionNamed(node, token);
    return definition != nullptr && definition->kind == ArgumentSet::Kind::option &&
           token.find('=') == std::string::npos;
}

// A flag takes no value: "--json=false" is refused rather than read as "--json".
void refuseFlagValue(const Node& node, const std::string& token) {
    const auto equals = token.find('=');
    if (equals == std::string::npos) return;
    const std::string name = token.substr(0, equals);
    for (const auto& definition : node.arguments.definitions()) {
        if (definition.kind != ArgumentSet::Kind::flag) continue;
        const auto names = {&definition.names, &definition.negatedNames};
        for (const auto* list : names) {
            if (std::find(list->begin(), list->end(), name) != list->end()) {
                throw ParserError("The flag '" + name + "' does not take a value", node.path);
            }
        }
    }
}

// The command line around the first "--" that is not an option's value. The
// words after it are operands of the chosen command, never options: they go
// to its positional arguments that are still free, in order (all of them when
// one of those is a list). Words after the operands are parsed as usual, so
// "search -- -budget --database lib.db" searches for "-budget" in lib.db.
struct SplitArguments {
    std::vector<std::string> options;
    std::vector<std::string> operands;
    Node* command = nullptr;  // the command the operands belong to
};

SplitArguments splitAtEndOfOptions(Node& root, const std::vector<std::string>& arguments) {
    Node* node = &root;
    std::size_t wordsGiven = 0;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& token = arguments[index];
        if (token == endOfOptions) {
            const std::size_t first = index + 1;
            const std::size_t count = std::min(arguments.size() - first, operandCapacity(*node, wordsGiven));
            const auto at = [&](std::size_t position) {
                return arguments.begin() + static_cast<std::ptrdiff_t>(position);
            };
            SplitArguments split{{arguments.begin(), at(index)}, {at(first), at(first + count)}, node};
            split.options.insert(split.options.end(), at(first + count), arguments.end());
            // The operands took every place: a plain word after them has none.
            for (std::size_t rest = first + count; rest < arguments.size(); ++rest) {
                const std::string& word = arguments[rest];
                if (word.size() <= 1 || word.front() != '-') {
                    throw ParserError("Unexpected argument '" + word + "'", node->path);
                }
                refuseFlagValue(*node, word);
                if (valueFollows(*node, word)) ++rest;
            }
            return split;
        }
        if (Node* child = node->child(token)) {
            node = child;
            wordsGiven = 0;
            continue;
        }
        if (token.size() > 1 && token.front() == '-') {
            refuseFlagValue(*node, token);
            if (valueFollows(*node, token)) ++index;
            continue;
        }
        ++wordsGiven;
    }
    return {arguments, {}, nullptr};
}

// Gives the operands to the positional arguments of `node` that the parsed
// words left free, in order; answers the operands that none takes (for a
// command taking every remaining argument, all of them).
std::vector<std::string> placeOperands(Node& node, const std::vector<std::string>& operands) {
    const auto& definitions = node.arguments.definitions();
    std::size_t next = 0;
    for (std::size_t i = 0; i < definitions.size() && next < operands.size(); ++i) {
        if (definitions[i].kind != ArgumentSet::Kind::positional) continue;
        CLI::Option* option = node.cliOptions[i];
        if (definitions[i].binding.isVector) {
            while (next < operands.size()) option->add_result(operands[next++]);
        } else if (option->count() == 0) {
            option->add_result(operands[next++]);
        }
    }
    return {operands.begin() + static_cast<std::ptrdiff_t>(next), operands.end()};
}

// The command whose help "help <words>" asks for.
std::vector<std::string> helpTopic(const Node& root, std::span<const std::string> words) {
    const Node* node = &root;
    for (const auto& word : words) {
        if (isHelpFlag(word)) continue;
        const Node* child = node->child(word);
        if (child == nullptr) {
            if (word.size() > 1 && word.front() == '-') throw ParserError("Unknown option '" + word + "'", node->path);
            if (node->children.empty()) throw ParserError("Unexpected argument '" + word + "'", node->path);
            throw ParserError("Unknown subcommand '" + word + "'", node->path);
        }
        node = child;
    }
    return node->path;
}

}  // namespace

// ---------------------------------------------------------------- values

std::optional<std::string> parseArgumentValue(std::string_view text, std::string*) { return std::string(text); }
std::optional<int> parseArgumentValue(std::string_view text, int*) { return parseInteger<int>(text); }
std::optional<long> parseArgumentValue(std::string_view text, long*) { return parseInteger<long>(text); }
std::optional<long long> parseArgumentValue(std::string_view text, long long*) {
    return parseInteger<long long>(text);
}
std::optional<unsigned long> parseArgumentValue(std::string_view text, unsigned long*) {
    return parseInteger<unsigned long>(text);
}
std::optional<unsigned long long> parseArgumentValue(std::string_view text, unsigned long long*) {
    return parseInteger<unsigned long long>(text);
}
std::optional<double> parseArgumentValue(std::string_view text, double*) { return parseFloating<double>(text); }
std::optional<float> parseArgumentValue(std::string_view text, float*) { return parseFloating<float>(text); }
std::optional<std::filesystem::path> parseArgumentValue(std::string_view text, std::filesystem::path*) {
    if (text.empty()) return std::nullopt;
    return std::filesystem::path(std::string(text));
}

// ---------------------------------------------------------------- ArgumentSet

void ArgumentSet::flag(std::string_view names, bool& storage, ArgumentOptions options) {
    Definition definition;
    definition.kind = Kind::flag;
    definition.names = splitNames(names);
    definition.options = std::move(options);
    definition.setFlag = [&storage](bool value) { storage = value; };
    definitions_.push_back(std::move(definition));
}

void ArgumentSet::flag(std::string_view names, std::string_view negatedNames, bool& storage,
                       ArgumentOptions options) {
    flag(names, storage, std::move(options));
    definitions_.back().negatedNames = splitNames(negatedNames);
}

void ArgumentSet::flag(std::string_view names, std::string_view negatedNames, std::optional<bool>& storage,
                       ArgumentOptions options) {
    Definition definition;
    definition.kind = Kind::flag;
    definition.names = splitNames(names);
    definition.negatedNames = splitNames(negatedNames);
    definition.options = std::move(options);
    definition.setFlag = [&storage](bool value) { storage = value; };
    definitions_.push_back(std::move(definition));
}

void ArgumentSet::addOption(std::string_view names, ArgumentOptions options, detail::ValueBinding binding) {
    Definition definition;
    definition.kind = Kind::option;
    definition.names = splitNames(names);
    definition.options = std::move(options);
    definition.binding = std::move(binding);
    definitions_.push_back(std::move(definition));
}

void ArgumentSet::addPositional(std::string_view name, ArgumentOptions options, detail::ValueBinding binding) {
    Definition definition;
    definition.kind = Kind::positional;
    definition.positionalName = std::string(name);
    definition.options = std::move(options);
    definition.binding = std::move(binding);
    definitions_.push_back(std::move(definition));
}

void ArgumentSet::captureRemainingArguments(std::vector<std::string>& storage) { remaining_ = &storage; }

// ---------------------------------------------------------------- ParsableCommand

void ParsableCommand::defineArguments(ArgumentSet&) {}
void ParsableCommand::validate() {}
void ParsableCommand::run() { throw CleanExit::helpRequest(commandPath_); }

std::string ParsableCommand::commandPathText() const {
    if (commandPath_.size() <= 1) return commandPath_.empty() ? std::string() : commandPath_.front();
    return joined(std::vector<std::string>(commandPath_.begin() + 1, commandPath_.end()), " ");
}

// ---------------------------------------------------------------- ParsedCommand

ParsedCommand::ParsedCommand(std::unique_ptr<ParsableCommand> command, std::vector<std::string> path)
    : command_(std::move(command)), path_(std::move(path)) {}

// ---------------------------------------------------------------- CommandParser

struct CommandParser::Impl {
    CommandFactory root;
};

CommandParser::CommandParser(CommandFactory root) : impl_(std::make_unique<Impl>()) { impl_->root = std::move(root); }
CommandParser::~CommandParser() = default;

ParsedCommand CommandParser::parse(std::span<const std::string> arguments) const {
    auto root = makeNode(impl_->root, {}, 0);
    if (!arguments.empty() && arguments.front() == helpCommandName && root->child(arguments.front()) == nullptr) {
        throw CleanExit::helpRequest(helpTopic(*root, arguments.subspan(1)));
    }
    CLI::App app(root->configuration.abstract, root->configuration.commandName);
    attachToCLI(*root, app);

    auto split = splitAtEndOfOptions(
        *root, withDefaultSubcommands(*root, std::vector<std::string>(arguments.begin(), arguments.end())));
    const auto& expanded = split.options;
    std::vector<std::string> reversed(expanded.rbegin(), expanded.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        auto chain = selectedChain(*root);
        Node* target = chain.front();
        for (Node* node : chain) {
            if (node->app->get_help_ptr() != nullptr && node->app->get_help_ptr()->count() > 0) target = node;
        }
        throw CleanExit::helpRequest(target->path);
    } catch (const CLI::ArgumentMismatch&) {
        auto chain = selectedChain(*root);
        Node* node = chain.back();
        if (!expanded.empty()) {
            if (const auto* definition = optionNamed(*node, expanded.back())) {
                throw ParserError("Missing value for '" + argumentLabel(*definition) + "'", node->path);
            }
        }
        throw ParserError("Missing value", node->path);
    } catch (const CLI::ParseError& error) {
        auto chain = selectedChain(*root);
        throw ParserError(error.what(), chain.back()->path);
    }

    auto chain = selectedChain(*root);
    if (root->versionFlag != nullptr && root->versionFlag->count() > 0) throw CleanExit::versionRequest();
    const auto extraOperands =
        split.command != nullptr ? placeOperands(*split.command, split.operands) : std::vector<std::string>{};
    for (Node* node : chain) checkLeftovers(*node, node == split.command ? extraOperands : std::vector<std::string>{});
    for (Node* node : chain) {
        node->command->commandPath_ = node->path;
        applyValues(*node);
    }
    Node* leaf = chain.back();
    try {
        leaf->command->validate();
    } catch (const ValidationError& error) {
        throw ParserError(error.message(), leaf->path);
    }
    // Only the chosen command is kept; a group above it has no work of its own.
    auto path = leaf->path;
    std::unique_ptr<ParsableCommand> command = std::move(leaf->command);
    return ParsedCommand(std::move(command), std::move(path));
}

std::string CommandParser::helpText(const std::vector<std::string>& commandPath) const {
    std::span<const std::string> path(commandPath);
    if (!path.empty()) path = path.subspan(1);  // the root's own name
    auto root = makeNodeAlong(impl_->root, {}, path);
    return renderHelp(*findAlong(*root, path));
}

std::string CommandParser::usageHint(const std::vector<std::string>& commandPath) const {
    std::span<const std::string> path(commandPath);
    if (!path.empty()) path = path.subspan(1);
    auto root = makeNodeAlong(impl_->root, {}, path);
    const Node* node = findAlong(*root, path);
    return "Usage: " + usageLine(*node) + "\n  See '" + joined(node->path, " ") + " --help' for more information.";
}

std::string CommandParser::fullMessage(const std::exception_ptr& error,
                                       const std::vector<std::string>& commandPath) const {
    try {
        std::rethrow_exception(error);
    } catch (const CleanExit& exit) {
        switch (exit.kind()) {
        case CleanExit::Kind::helpRequest:
            return helpText(exit.commandPath());
        case CleanExit::Kind::versionRequest: {
            auto root = impl_->root();
            return root->configuration().version;
        }
        case CleanExit::Kind::message:
            return exit.text();
        }
        return {};
    } catch (const ExitCode&) {
        return {};
    } catch (const ParserError& parserError) {
        return "Error: " + parserError.message() + "\n" + usageHint(parserError.commandPath());
    } catch (const ValidationError& validation) {
        return "Error: " + validation.message() + "\n" + usageHint(commandPath);
    } catch (const Error& failure) {
        return "Error: " + failure.description();
    } catch (const std::exception& failure) {
        return std::string("Error: ") + failure.what();
    } catch (...) {
        return "Error: An unknown error occurred.";
    }
}

void CommandParser::forEachCommand(
    const std::function<void(const ParsableCommand&, const CommandDescription&)>& visit) const {
    const auto root = makeNode(impl_->root, {}, 0);
    visitTree(*root, visit);
}

std::int32_t CommandParser::exitCode(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CleanExit&) {
        return ExitCode::success;
    } catch (const ExitCode& exit) {
        return exit.rawValue();
    } catch (const ParserError&) {
        return ExitCode::validationFailure;
    } catch (const ValidationError&) {
        return ExitCode::validationFailure;
    } catch (...) {
        return ExitCode::failure;
    }
}

// ---------------------------------------------------------------- errors

std::string ExitCode::description() const { return "ExitCode(rawValue: " + std::to_string(rawValue_) + ")"; }

CleanExit CleanExit::helpRequest(std::vector<std::string> commandPath) {
    return CleanExit(Kind::helpRequest, std::move(commandPath), {});
}
CleanExit CleanExit::versionRequest() { return CleanExit(Kind::versionRequest, {}, {}); }
CleanExit CleanExit::message(std::string text) { return CleanExit(Kind::message, {}, std::move(text)); }

std::string CleanExit::description() const {
    switch (kind_) {
    case Kind::helpRequest:
        return "Help requested.";
    case Kind::versionRequest:
        return "Version requested.";
    case Kind::message:
        return text_;
    }
    return {};
}

}  // namespace tolvane
