#pragma once
// A lock-guarded value holder for one field of a record that several threads
// read and change:
//
//   struct Result { quorvexcore::PropertyLock<std::vector<Segment>> segments; };
//   result.segments.modify([&](auto& list) { list.push_back(segment); });
//   const auto copy = result.segments.wrappedValue();
//
// Each holder has its own lock, so one field's reads and writes exclude each
// other and different fields do not. A copy of a holder copies the value and
// shares the lock. In JSON a holder is exactly its value: no wrapping object,
// no key of its own, so a record of holders reads and writes the same JSON as
// a record of plain fields. Conversions go through nlohmann's to_json and
// from_json, or the value's own toJSON() and static fromJSON(json) where it
// has them; the header needs no JSON include of its own.

#include <concepts>
#include <memory>
#include <utility>

#include "whisper/quorvexcore/UnfairLock.hpp"

namespace quorvexcore {

template <class T>
class PropertyLock {
public:
    PropertyLock()
        requires std::default_initializable<T>
        : PropertyLock(T{}) {}
    explicit PropertyLock(T wrappedValue) : lock_(std::make_shared<UnfairLock>()), value_(std::move(wrappedValue)) {}

    // Copies share the lock; the value is copied under it. Assigning a holder
    // is not synchronised with other uses of that same holder, as for any
    // object; the guarded operations are the ones below.
    PropertyLock(const PropertyLock& other) : lock_(other.lock_), value_(other.wrappedValue()) {}
    PropertyLock& operator=(const PropertyLock& other) {
        if (this != &other) {
            PropertyLock copy(other);
            std::swap(lock_, copy.lock_);
            std::swap(value_, copy.value_);
        }
        return *this;
    }

    // A copy of the value, taken under the lock.
    [[nodiscard]] T wrappedValue() const {
        return lock_->withLock([&] { return value_; });
    }
    // Replaces the value under the lock (the old value is destroyed after it).
    void setWrappedValue(T value) {
        lock_->withLock([&] { std::swap(value_, value); });
    }
    // Changes the value in place: `change` runs on the value under the lock,
    // so concurrent changes are never lost, and its result is returned.
    // `change` must not use this holder (or a copy of it): the lock is not
    // re-entrant.
    template <class Change>
    decltype(auto) modify(Change&& change) {
        return lock_->withLock([&]() -> decltype(auto) { return std::forward<Change>(change)(value_); });
    }

    template <class Json>
    friend void to_json(Json& json, const PropertyLock& holder) {
        holder.lock_->withLock([&] {
            if constexpr (requires(const T& value) { value.toJSON(); }) {
                json = holder.value_.toJSON();
            } else {
                json = holder.value_;
            }
        });
    }

    // A decoded value gets a new lock; a decoding failure leaves `holder` unchanged.
    template <class Json>
    friend void from_json(const Json& json, PropertyLock& holder) {
        if constexpr (requires { T::fromJSON(json); }) {
            holder = PropertyLock(T::fromJSON(json));
        } else {
            holder = PropertyLock(json.template get<T>());
        }
    }

private:
    std::shared_ptr<UnfairLock> lock_;
    T value_;
};

}  // namespace quorvexcore
