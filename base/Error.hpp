#pragma once
// The root of every error the system throws.
//
// `description()` is the complete user-facing sentence and `what()` returns it.
// `typeName()` and `caseName()` give the stable names used in logs and
// telemetry. Two errors are equal when their type, case and payload are equal;
// the default compares type, case and description, which carries the payload.

#include <atomic>
#include <exception>
#include <string>
#include <string_view>

namespace tolvane {

class Error : public std::exception {
public:
    Error() = default;
    // A copy starts with an empty `what()` text: the payload may differ.
    Error(const Error&) noexcept : std::exception() {}
    Error& operator=(const Error& other) noexcept;
    ~Error() override;

    [[nodiscard]] virtual std::string description() const = 0;
    [[nodiscard]] virtual std::string typeName() const = 0;
    [[nodiscard]] virtual std::string caseName() const = 0;

    // The description, made on first use and kept: one exception object may be
    // rethrown to several threads at once (a failed OutcomeSlot answers every
    // waiter with the same object), so the text is published once, atomically.
    [[nodiscard]] const char* what() const noexcept override;

    // Equality by case and payload.
    [[nodiscard]] virtual bool isEqual(const Error& other) const;

    // The error's number as a platform error object carries it, for log
    // fields ("bridged_error_code="): a system error gives its code; an error
    // whose cases form an enumeration gives its case index, counting the cases
    // with a payload first and then the others, each group in declaration
    // order (such errors override this); every other error gives 1.
    [[nodiscard]] virtual long bridgedCode() const { return 1; }
    friend bool operator==(const Error& a, const Error& b) { return a.isEqual(b); }

private:
    mutable std::atomic<std::string*> whatCache_{nullptr};
};

// A cancelled operation throws this. No layer wraps or maps it.
class CancellationError final : public Error {
public:
    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "CancellationError"; }
    [[nodiscard]] std::string caseName() const override { return "cancelled"; }
};

// A simple error carrying a fixed description, for places that need no cases
// of their own.
class GenericError : public Error {
public:
    GenericError(std::string typeName, std::string caseName, std::string description)
        : type_(std::move(typeName)), case_(std::move(caseName)), description_(std::move(description)) {}
    [[nodiscard]] std::string description() const override { return description_; }
    [[nodiscard]] std::string typeName() const override { return type_; }
    [[nodiscard]] std::string caseName() const override { return case_; }

private:
    std::string type_;
    std::string case_;
    std::string description_;
};

// Whether the captured exception is a CancellationError.
[[nodiscard]] bool isCancellation(const std::exception_ptr& error);

// The text of an error for a log line or a wrapping error: the description of
// one of ours, `what()` of any other exception.
[[nodiscard]] std::string describeError(const std::exception& error);
// The same for a captured exception; "Unknown error" for an empty pointer or
// one that holds no std::exception.
[[nodiscard]] std::string describeError(const std::exception_ptr& error);

// `bridgedCode()` of one of ours, 1 for any other exception (and for an
// empty pointer or one that holds no std::exception).
[[nodiscard]] long bridgedErrorCode(const std::exception& error);
[[nodiscard]] long bridgedErrorCode(const std::exception_ptr& error);

// A programming error: logs the message to standard error and aborts.
[[noreturn]] void fatal(std::string_view message);

}  // namespace tolvane
