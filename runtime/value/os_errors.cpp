/*
 * Throws an errno code as the error class that fits it, with the system's reason and the quoted
 * name in its text.
 */
#include "runtime/value/os_errors.hpp"

#include <cerrno>
#include <cstring>

#include "runtime/value/text_form.hpp"

namespace ornil::rt {

void raise_os_error(int code, std::string_view name) {
  const std::string text =
      "[Errno " + std::to_string(code) + "] " + std::strerror(code) + ": " + repr_text(std::string(name));
  switch (code) {
    case ENOENT: throw FileNotFoundError(text);
    case EACCES:
    case EPERM: throw PermissionError(text);
    default: throw OSError(text);
  }
}

}  // namespace ornil::rt
