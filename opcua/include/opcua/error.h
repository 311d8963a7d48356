// Error values of the OPC UA stack. Nothing in the stack throws across its API:
// every operation that can fail returns an Error or a Result<T>.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace opcua {

// An error of the stack. `status` is the OPC UA status code when the error
// reports one (then `message` reads "<description> <Name> (0x<CODE>)"), else 0
// (transport errors such as "EOF", parse errors, protocol violations).
class Error {
 public:
  Error() = default;  // no error
  explicit Error(std::string message, uint32_t status = 0)
      : message_(std::move(message)), status_(status), set_(true) {}

  // An error that reports an OPC UA status code, with the standard text.
  static Error fromStatus(uint32_t status);

  explicit operator bool() const { return set_; }
  const std::string& message() const { return message_; }
  uint32_t status() const { return status_; }

 private:
  std::string message_;
  uint32_t status_ = 0;
  bool set_ = false;
};

// A value or an error.
template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Error error) : error_(std::move(error)) {}  // NOLINT

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return error_; }
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }

 private:
  std::optional<T> value_;
  Error error_;
};

}  // namespace opcua
