#pragma once
// A success-or-failure value: the package's batch forms, chunk placement and
// result writers hand errors back in one of these instead of throwing.
//
//   Outcome<std::string> written = Outcome<std::string>::success(url);
//   if (!written.isSuccess()) log(tolvane::describeError(written.error()));

#include <cstddef>
#include <exception>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "base/Error.hpp"

namespace lyrebox {

class TranscriptionResult;

template <typename T>
class Outcome {
public:
    [[nodiscard]] static Outcome success(T value) { return Outcome(std::in_place_index<0>, std::move(value)); }
    // `error` must hold an exception.
    [[nodiscard]] static Outcome failure(std::exception_ptr error) {
        if (!error) tolvane::fatal("An outcome's failure needs an error");
        return Outcome(std::in_place_index<1>, std::move(error));
    }

    [[nodiscard]] bool isSuccess() const { return state_.index() == 0; }
    // The success value; asking a failure for it is a programming error.
    [[nodiscard]] const T& value() const {
        if (!isSuccess()) tolvane::fatal("The value of a failed outcome was asked for");
        return std::get<0>(state_);
    }
    // The failure's error; empty for a success.
    [[nodiscard]] std::exception_ptr error() const { return isSuccess() ? nullptr : std::get<1>(state_); }

private:
    template <std::size_t Index, typename Value>
    Outcome(std::in_place_index_t<Index> index, Value&& value) : state_(index, std::forward<Value>(value)) {}

    std::variant<T, std::exception_ptr> state_;
};

// The outcome of transcribing one input item (a file, a sample array or a chunk).
using TranscriptionOutcome = Outcome<std::vector<std::shared_ptr<TranscriptionResult>>>;

}  // namespace lyrebox
