// The gateway's error values: a message and an optional cause (the error it
// wraps). Operations return them beside their result; nothing throws across
// module boundaries.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace velmora {

class Error {
 public:
  Error() = default;  // no error
  explicit Error(std::string message) : message_(std::move(message)), set_(true) {}
  // A new error whose text is `message` and whose cause is `cause`.
  Error(std::string message, const Error& cause)
      : message_(std::move(message)), cause_(std::make_shared<Error>(cause)), set_(true) {}

  explicit operator bool() const { return set_; }
  const std::string& message() const { return message_; }
  // The wrapped error, or nullptr.
  const Error* cause() const { return cause_.get(); }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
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

}  // namespace velmora
