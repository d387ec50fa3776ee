// Error kinds shared by every layer. Each carries a message (its text form), a type name as users
// of the library see it in messages, and an optional cause. Cancellation is deliberately not an
// Error: handlers that catch "any ordinary error" must let it pass (see current_ordinary_error).
#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace ornil::rt {

class Error : public std::exception {
 public:
  explicit Error(std::string message = {}, std::exception_ptr cause = nullptr);

  // The text form of the error, as str(error) would give it.
  const char* what() const noexcept override { return text_.c_str(); }
  const std::string& message() const noexcept { return message_; }
  virtual std::string_view type_name() const noexcept { return "Exception"; }

  std::exception_ptr cause() const noexcept { return cause_; }
  void set_cause(std::exception_ptr cause) noexcept { cause_ = std::move(cause); }

 protected:
  // For kinds whose text form differs from the message (KeyError quotes it).
  Error(std::string message, std::string text, std::exception_ptr cause);

 private:
  std::string message_;
  std::string text_;
  std::exception_ptr cause_;
};

#define ORNIL_RT_ERROR_KIND(Name, Base)                                    \
  class Name : public Base {                                               \
   public:                                                                 \
    using Base::Base;                                                      \
    std::string_view type_name() const noexcept override { return #Name; } \
  };

ORNIL_RT_ERROR_KIND(ValueError, Error)
ORNIL_RT_ERROR_KIND(TypeError, Error)
ORNIL_RT_ERROR_KIND(AttributeError, Error)
ORNIL_RT_ERROR_KIND(ModuleNotFoundError, Error)
ORNIL_RT_ERROR_KIND(RuntimeError, Error)
ORNIL_RT_ERROR_KIND(NotImplementedError, RuntimeError)
ORNIL_RT_ERROR_KIND(TimeoutError, Error)
ORNIL_RT_ERROR_KIND(ConnectionError, Error)
ORNIL_RT_ERROR_KIND(OverflowError, Error)
ORNIL_RT_ERROR_KIND(IndexError, Error)
// The end of an input read line by line (standard input closed): "EOF when reading a line".
ORNIL_RT_ERROR_KIND(EOFError, Error)

// Raised when a graph run goes past its recursion limit; a handler for runtime errors catches it too.
ORNIL_RT_ERROR_KIND(StepLimitError, RuntimeError)

#undef ORNIL_RT_ERROR_KIND

// A missing key. Its text form is the quoted key (or message), as the host language prints it.
class KeyError : public Error {
 public:
  explicit KeyError(std::string key, std::exception_ptr cause = nullptr);
  std::string_view type_name() const noexcept override { return "KeyError"; }
};

// One failed field of a validated record: where it is, what went wrong, and a short error kind.
struct FieldError {
  std::vector<std::string> loc;
  std::string msg;
  std::string type;
  bool operator==(const FieldError&) const = default;
};

// A ValueError that lists the fields that failed validation. Its text lists them in order; with
// `max_error_text` it stops before that many bytes, saying how many errors it leaves out.
class ValidationError : public ValueError {
 public:
  ValidationError(std::string title, std::vector<FieldError> errors,
                  std::size_t max_error_text = std::string::npos);
  std::string_view type_name() const noexcept override { return "ValidationError"; }
  const std::string& title() const noexcept { return title_; }
  const std::vector<FieldError>& errors() const noexcept { return errors_; }

 private:
  std::string title_;
  std::vector<FieldError> errors_;
};

// Raised inside a task or stream that was cancelled. Not an Error, so "catch any ordinary error"
// handlers never swallow it.
class CancelledError : public std::exception {
 public:
  CancelledError() = default;
  const char* what() const noexcept override { return "CancelledError"; }
};

// True for cancellation in any of its forms (our CancelledError, or an aborted Asio operation).
bool is_cancellation(const std::exception_ptr& error) noexcept;

// Call inside `catch (...)`: returns the current exception when it is an ordinary error and
// rethrows it when it is a cancellation, so one helper decides what "ordinary" means. Every other
// failure is ordinary, a standard exception of any kind (std::bad_alloc, std::out_of_range) too: a
// tool or a request that runs out of memory fails on its own, as any error of its own would.
std::exception_ptr current_ordinary_error();

// The text form (str) and type name of any caught exception.
std::string error_text(const std::exception_ptr& error);
std::string error_type_name(const std::exception_ptr& error);

}  // namespace ornil::rt
