// Result<T>: a value or a Failure. Every operation that can fail returns one instead of throwing.
#pragma once

#include <cassert>
#include <utility>
#include <variant>

#include "system/Failure.h"

namespace quorvi {

template <typename T>
class [[nodiscard]] Result {
public:
    // Both constructors are implicit, so a function can return a T or a Failure directly.
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // On a failure this trips the assert; with asserts off, std::get throws
    // std::bad_variant_access.
    T& value() & { assert(ok()); return std::get<0>(state_); }
    const T& value() const& { assert(ok()); return std::get<0>(state_); }
    // On an rvalue Result the value is moved out rather than copied.
    T&& value() && { assert(ok()); return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const Failure& failure() const { assert(!ok()); return std::get<1>(state_); }

private:
    std::variant<T, Failure> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    // A default-constructed Result<void> is a success; failure_ then holds a default Failure that
    // failure() never returns.
    Result(Failure failure) : failure_(std::move(failure)), ok_(false) {}

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const Failure& failure() const { assert(!ok_); return failure_; }

private:
    Failure failure_;
    bool ok_ = true;
};

}  // namespace quorvi
