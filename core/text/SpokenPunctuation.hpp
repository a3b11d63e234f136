#pragma once
// Spoken question and exclamation marks turned into the marks themselves, in
// English, Spanish, Portuguese, French, German, Polish, Japanese and Chinese:
// "is it ready question mark" becomes "is it ready?". Saying "literal" (or
// its translation) before a phrase keeps the phrase as words and drops the
// escape word: "use a literal question mark" becomes "use a question mark".
//
// A phrase is matched without regard to case, any run of white space stands
// for a space in it, and it must not be glued to letters or digits (the
// Japanese and Chinese phrases may follow other letters). An optional comma
// before the phrase and a run of sentence marks after it are absorbed:
// "ready, question mark. Next" becomes "ready? Next".
//
// Pure; the expressions are built once per process, on first use from any
// thread, and shared read-only afterwards.

#include <string>
#include <string_view>
#include <vector>

namespace tolvane::SpokenPunctuation {

struct Command {
    std::string_view phrase;
    std::string_view mark;
};

// The 29 phrases with their marks, longest phrase first (in user-perceived
// characters; equal lengths keep their listed order).
[[nodiscard]] const std::vector<Command>& commands();
// The escape words, longest first.
[[nodiscard]] const std::vector<std::string_view>& literalPrefixes();

[[nodiscard]] std::string apply(std::string_view text);

}  // namespace tolvane::SpokenPunctuation
