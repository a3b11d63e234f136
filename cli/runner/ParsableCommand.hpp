#pragma once
// The command-definition API of tolvane-cli.
//
// Every command of the program is a class derived from `ParsableCommand`. A
// command says who it is through `configuration()` (name, abstract,
// subcommands…), binds its options, flags and positional arguments to its own
// member fields in `defineArguments()`, checks combinations in `validate()` and
// does its work in `run()`. The parser (cli/runner/CommandParser.hpp) fills the fields
// from the command line; command families never see the parsing library.
//
//     class ListCommand final : public ParsableCommand {
//     public:
//         CommandConfiguration configuration() const override {
//             return {.commandName = "list", .abstract = "List saved things."};
//         }
//         void defineArguments(ArgumentSet& arguments) override {
//             arguments.option("--limit", limit_, {.help = "Maximum rows.", .defaultDescription = "20"});
//             arguments.option("--format", format_, {.help = "Output form.", .allowedValues = {"text", "json"}});
//             arguments.flag("--json", json_, {.help = "Print JSON."});
//             arguments.argument("query", query_, {.help = "Text to look for."});
//         }
//         void validate() override {
//             if (limit_ < -1) throw ValidationError("--limit must be -1 or more.");
//         }
//         void run() override { ... }
//     private:
//         int limit_ = 20;             // the initial value is the default
//         std::string format_ = "text";
//         bool json_ = false;
//         std::optional<std::string> query_;   // optional positional
//     };
//
// A group lists its subcommands as factories, optionally names one of them as
// its default (used when the command line names none of them), and usually
// has no `run()` of its own: the default `run()` asks for the command's help.
//
//     CommandConfiguration configuration() const override {
//         return {.commandName = "history",
//                 .abstract = "…",
//                 .subcommands = {commandFactory<ListCommand>(), commandFactory<ShowCommand>()},
//                 .defaultSubcommand = "list"};
//     }
//
// Rules the parser applies:
// - Options are named "--long" or "-s" (several names separated by commas:
//   "-n,--limit"). A value follows as the next argument or after "=". Values
//   may begin with "-", so `--limit -1` works.
// - An option given twice keeps the last value, except a repeatable option
//   (bound to a `std::vector`), which collects every value in order.
// - `allowedValues` is a closed, case-sensitive set; any other value is a
//   parse failure naming the accepted values.
// - Positional arguments are taken in the order they are defined. A scalar
//   field is required, a `std::optional` field is optional, a `std::vector`
//   field takes all remaining values (at least one when `required` is set).
//   Only the last positional may be a vector or optional.
// - Each command answers to "-h" and "--help"; the root with a `version`
//   answers to "--version".
// - Subcommands nest up to three levels below the root.
//
// Failures: `validate()` and `run()` throw. The argument parser's own three
// error values are in cli/contract/ArgumentParserError.hpp: `ValidationError` (misuse,
// exit code 2), `ExitCode` (an explicit process exit code, such as 130 after
// an interrupt) and `CleanExit` (help or version text, exit code 0). Any other
// error is a runtime failure (exit code 1) unless the error table of
// cli/contract/CLIErrorTable.hpp counts it as misuse.

#include "cli/contract/ArgumentParserError.hpp"

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tolvane {

class ParsableCommand;
class ArgumentSet;

// Creates a fresh instance of one command type.
using CommandFactory = std::function<std::unique_ptr<ParsableCommand>()>;

template <class Command>
CommandFactory commandFactory() {
    return [] { return std::unique_ptr<ParsableCommand>(std::make_unique<Command>()); };
}

// How a command presents itself to the parser and in help.
struct CommandConfiguration {
    // The word that selects the command ("transcribe", "list").
    std::string commandName{};
    // One line shown in the parent's subcommand list and at the top of help.
    std::string abstract{};
    // A usage line replacing the generated one; empty: generated.
    std::string usage{};
    // Further text shown in the command's help below the abstract.
    std::string discussion{};
    // The version text printed by "--version"; only the root sets it.
    std::string version{};
    // False: the command parses and runs but its parent's help leaves it out.
    bool shouldDisplay = true;
    // The nested commands, in the order help lists them.
    std::vector<CommandFactory> subcommands{};
    // The `commandName` of the subcommand used when the command line names
    // none; empty: none. A help flag right after the group shows the group's help.
    std::string defaultSubcommand{};
    // Further words that select the command.
    std::vector<std::string> aliases{};
    // A line that help shows below the usage line in place of the argument
    // and option listing; empty: the listing.
    std::string helpNote{};
};

// Help and parsing details of one option, flag or positional argument.
struct ArgumentOptions {
    // One line of help.
    std::string help{};
    // The placeholder in help and messages: "<limit>". Empty: derived from
    // the long name (options) or the argument's name (positionals).
    std::string valueName{};
    // Shown as "(default: …)" after the help line; empty: nothing shown.
    std::string defaultDescription{};
    // The closed set of accepted values, compared case-sensitively; empty: any.
    std::vector<std::string> allowedValues{};
    // Options: must be given. Vector positionals: at least one value.
    bool required = false;
    // Left out of help, still parsed.
    bool hidden = false;
};

// Converts one textual value; no value means the text is invalid.
template <class T>
using ValueParser = std::function<std::optional<T>(std::string_view)>;

// Built-in conversions of option and argument values.
std::optional<std::string> parseArgumentValue(std::string_view text, std::string*);
std::optional<int> parseArgumentValue(std::string_view text, int*);
std::optional<long> parseArgumentValue(std::string_view text, long*);
std::optional<long long> parseArgumentValue(std::string_view text, long long*);
std::optional<unsigned long> parseArgumentValue(std::string_view text, unsigned long*);
std::optional<unsigned long long> parseArgumentValue(std::string_view text, unsigned long long*);
std::optional<double> parseArgumentValue(std::string_view text, double*);
std::optional<float> parseArgumentValue(std::string_view text, float*);
std::optional<std::filesystem::path> parseArgumentValue(std::string_view text, std::filesystem::path*);

namespace detail {

template <class T>
struct ArgumentStorageTraits {
    using Value = T;
    static constexpr bool isOptional = false;
    static constexpr bool isVector = false;
};
template <class T>
struct ArgumentStorageTraits<std::optional<T>> {
    using Value = T;
    static constexpr bool isOptional = true;
    static constexpr bool isVector = false;
};
template <class T>
struct ArgumentStorageTraits<std::vector<T>> {
    using Value = T;
    static constexpr bool isOptional = false;
    static constexpr bool isVector = true;
};

// The type-erased binding of one storage field.
struct ValueBinding {
    bool isOptional = false;
    bool isVector = false;
    // Checks and stores every value (in command-line order). Returns the
    // index of the first invalid value, or -1 when all were stored.
    std::function<int(const std::vector<std::string>&)> assign;
};

template <class Storage>
ValueBinding makeBinding(Storage& storage, ValueParser<typename ArgumentStorageTraits<Storage>::Value> parse) {
    using Traits = ArgumentStorageTraits<Storage>;
    ValueBinding binding;
    binding.isOptional = Traits::isOptional;
    binding.isVector = Traits::isVector;
    binding.assign = [&storage, parse = std::move(parse)](const std::vector<std::string>& values) -> int {
        if constexpr (Traits::isVector) {
            Storage collected;
            for (std::size_t i = 0; i < values.size(); ++i) {
                auto value = parse(values[i]);
                if (!value) return static_cast<int>(i);
                collected.push_back(std::move(*value));
            }
            storage = std::move(collected);
        } else {
            if (values.empty()) return -1;
            auto value = parse(values.back());
            if (!value) return static_cast<int>(values.size() - 1);
            storage = std::move(*value);
        }
        return -1;
    };
    return binding;
}

template <class Storage>
ValueBinding makeBinding(Storage& storage) {
    using Value = typename ArgumentStorageTraits<Storage>::Value;
    return makeBinding<Storage>(storage, ValueParser<Value>([](std::string_view text) {
                                    return parseArgumentValue(text, static_cast<Value*>(nullptr));
                                }));
}

}  // namespace detail

// The options, flags and positional arguments of one command. A command binds
// them to its own fields in `defineArguments`; the fields must outlive the
// parse (they are members of the command, so they do).
class ArgumentSet {
public:
    enum class Kind { flag, option, positional };

    struct Definition {
        Kind kind = Kind::option;
        std::vector<std::string> names;          // options and flags: "--limit", "-n"
        std::vector<std::string> negatedNames;   // flags with an inversion: "--no-diarize"
        std::string positionalName;              // positionals: "query"
        ArgumentOptions options;
        detail::ValueBinding binding;            // options and positionals
        std::function<void(bool)> setFlag;       // flags
    };

    // A flag: true when given.
    void flag(std::string_view names, bool& storage, ArgumentOptions options = {});
    // A flag with an inversion ("--diarize" / "--no-diarize"): the last one given wins.
    void flag(std::string_view names, std::string_view negatedNames, bool& storage, ArgumentOptions options = {});
    void flag(std::string_view names, std::string_view negatedNames, std::optional<bool>& storage,
              ArgumentOptions options = {});

    // An option taking a value. `Storage` is a value type with a built-in
    // conversion (string, integers, floating point, path), a `std::optional`
    // of one, or a `std::vector` of one (repeatable).
    template <class Storage>
    void option(std::string_view names, Storage& storage, ArgumentOptions options = {}) {
        addOption(names, std::move(options), detail::makeBinding(storage));
    }
    // The same with a conversion of its own (enumerations, units…). The
    // conversion's type is deduced, so a braced ArgumentOptions in third place
    // selects the overload above without being tried as a conversion.
    template <class Storage, class Parse>
        requires std::convertible_to<Parse, ValueParser<typename detail::ArgumentStorageTraits<Storage>::Value>>
    void option(std::string_view names, Storage& storage, Parse parse, ArgumentOptions options = {}) {
        using Value = typename detail::ArgumentStorageTraits<Storage>::Value;
        addOption(names, std::move(options), detail::makeBinding(storage, ValueParser<Value>(std::move(parse))));
    }

    // A positional argument named `name` in help ("<name>").
    template <class Storage>
    void argument(std::string_view name, Storage& storage, ArgumentOptions options = {}) {
        addPositional(name, std::move(options), detail::makeBinding(storage));
    }
    template <class Storage, class Parse>
        requires std::convertible_to<Parse, ValueParser<typename detail::ArgumentStorageTraits<Storage>::Value>>
    void argument(std::string_view name, Storage& storage, Parse parse, ArgumentOptions options = {}) {
        using Value = typename detail::ArgumentStorageTraits<Storage>::Value;
        addPositional(name, std::move(options), detail::makeBinding(storage, ValueParser<Value>(std::move(parse))));
    }

    // Takes every remaining argument, options included, without checking them.
    void captureRemainingArguments(std::vector<std::string>& storage);

    [[nodiscard]] const std::vector<Definition>& definitions() const { return definitions_; }
    [[nodiscard]] std::vector<std::string>* remainingArguments() const { return remaining_; }

private:
    void addOption(std::string_view names, ArgumentOptions options, detail::ValueBinding binding);
    void addPositional(std::string_view name, ArgumentOptions options, detail::ValueBinding binding);

    std::vector<Definition> definitions_;
    std::vector<std::string>* remaining_ = nullptr;
};

class ParsableCommand {
public:
    ParsableCommand() = default;
    ParsableCommand(const ParsableCommand&) = delete;
    ParsableCommand& operator=(const ParsableCommand&) = delete;
    virtual ~ParsableCommand() = default;

    [[nodiscard]] virtual CommandConfiguration configuration() const = 0;

    // Binds options, flags and arguments to fields of this command.
    virtual void defineArguments(ArgumentSet& arguments);

    // Called after the command line was parsed into this command's fields;
    // throws `ValidationError` (or any error) to reject the combination. A
    // failure here is reported as a parse failure (exit code 2).
    virtual void validate();

    // Does the command's work; the payload is printed by the command itself.
    // The default asks for the command's help (`CleanExit::helpRequest`), which
    // is what a group without work of its own does.
    virtual void run();

    // The names from the root down to this command, filled in by the parser:
    // {"tolvane-cli", "meetings", "split", "create"}.
    [[nodiscard]] const std::vector<std::string>& commandPath() const { return commandPath_; }
    // The command path after the program name, words joined with single
    // blanks ("meetings split create"); the root's own name for the root.
    [[nodiscard]] std::string commandPathText() const;

private:
    friend class CommandParser;
    std::vector<std::string> commandPath_;
};

}  // namespace tolvane
