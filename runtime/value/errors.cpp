/*
 * Builds the text forms of the error kinds and answers questions about caught exceptions of
 * unknown type. An exception_ptr can't be examined directly, so the helpers rethrow it and let the
 * order of the catch clauses classify it. A null pointer is accepted and counts as no error.
 */
#include "runtime/value/errors.hpp"

#include <typeinfo>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "runtime/value/class_name.hpp"
#include "runtime/value/text_form.hpp"

namespace ornil::rt {

// text_ copies message_, not the parameter, which is moved from by then; this relies on message_
// being declared first.
Error::Error(std::string message, std::exception_ptr cause)
    : message_(std::move(message)), text_(message_), cause_(std::move(cause)) {}

Error::Error(std::string message, std::string text, std::exception_ptr cause)
    : message_(std::move(message)), text_(std::move(text)), cause_(std::move(cause)) {}

KeyError::KeyError(std::string key, std::exception_ptr cause)
    : Error(key, repr_text(key), std::move(cause)) {}

namespace {
// Errors are added until the text passes the limit, then it is cut and a note is added on top of
// the limit. With title "User", a limit of 40 and three errors, the heading takes 28 bytes; "age"
// with "bad" brings it to 38 and counts as shown. A second at "tags.0" reaches 51, so it is cut
// and the note says 2 more.
std::string validation_text(const std::string& title, const std::vector<FieldError>& errors,
                            std::size_t max_error_text) {
  std::string text =
      std::to_string(errors.size()) + " validation error" + (errors.size() == 1 ? "" : "s") + " for " + title;
  std::size_t shown = 0;
  for (const auto& e : errors) {
    if (text.size() > max_error_text) break;
    text += "\n";
    for (size_t i = 0; i < e.loc.size(); ++i) text += (i ? "." : "") + e.loc[i];
    text += "\n  " + e.msg;
    if (text.size() <= max_error_text) ++shown;
  }
  if (text.size() > max_error_text) {
    std::size_t cut = max_error_text;  // not inside a character's UTF-8 sequence
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    text += "\n... " + std::to_string(errors.size() - shown) + " more not shown (max_error_text " +
            std::to_string(max_error_text) + " bytes)";
  }
  return text;
}
}  // namespace

// The base is built before the members, so the text is made while title and errors are still
// intact.
ValidationError::ValidationError(std::string title, std::vector<FieldError> errors,
                                 std::size_t max_error_text)
    : ValueError(validation_text(title, errors, max_error_text)),
      title_(std::move(title)),
      errors_(std::move(errors)) {}

bool is_cancellation(const std::exception_ptr& error) noexcept {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const CancelledError&) {
    return true;
  } catch (const boost::system::system_error& e) {
    return e.code() == boost::asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

std::exception_ptr current_ordinary_error() {
  auto error = std::current_exception();
  // Rethrowing here leaves the caller's handler, so code after this call runs only for ordinary
  // errors.
  if (is_cancellation(error)) std::rethrow_exception(error);
  return error;
}

std::string error_text(const std::exception_ptr& error) {
  if (!error) return "";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

std::string error_type_name(const std::exception_ptr& error) {
  if (!error) return "NoneType";
  try {
    std::rethrow_exception(error);
  } catch (const Error& e) {
    // Must come before std::exception: a kind may report a name other than its class, as
    // ZoneNotFoundError does with "ZoneInfoNotFoundError".
    return std::string(e.type_name());
  } catch (const CancelledError&) {
    return "CancelledError";
  } catch (const std::exception& e) {
    return class_name(typeid(e));
  } catch (...) {
    return "Exception";
  }
}

}  // namespace ornil::rt
