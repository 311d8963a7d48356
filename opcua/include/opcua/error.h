// Error values of the OPC UA stack. Nothing in the stack throws across its API:
// every operation that can fail returns an Error or a Result<T>.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace opcua {

// An error: a message, the OPC UA status code when there is one, and the
// error it wraps, if any. `status` is the status code when the error reports
// one (then a message made by fromStatus reads "<description> <Name>
// (0x<CODE>)"), else 0 (transport errors such as "EOF", parse errors,
// protocol violations). An error that wraps another carries the wrapped
// one's status, so callers decide by code however deep the context goes.
class [[nodiscard]] Error {
 public:
  Error() = default;  // no error
  explicit Error(std::string message, uint32_t status = 0)
      : message_(std::move(message)), status_(status), set_(true) {}
  // A new error whose text is `message` and whose cause is `cause`.
  Error(std::string message, const Error& cause)
      : message_(std::move(message)),
        status_(cause.status_),
        cause_(std::make_shared<const Error>(cause)),
        set_(true) {}

  // An error that reports an OPC UA status code, with the standard text.
  static Error fromStatus(uint32_t status);

  explicit operator bool() const { return set_; }
  const std::string& message() const { return message_; }
  uint32_t status() const { return status_; }
  // The wrapped error, or nullptr.
  const Error* cause() const { return cause_.get(); }

 private:
  std::string message_;
  uint32_t status_ = 0;
  std::shared_ptr<const Error> cause_;
  bool set_ = false;
};

// A value or an error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}      // NOLINT: implicit on purpose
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
