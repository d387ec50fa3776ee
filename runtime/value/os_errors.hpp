// Error kinds of the operating system's family that only some layers raise, kept out of errors.hpp
// so that adding one does not touch every file of the build.
#pragma once

#include "runtime/value/errors.hpp"

namespace ornil::rt {

// A failure the operating system reported (a program that cannot be started, a file that cannot be
// read). Its text, as the host writes it, is "[Errno <n>] <reason>: '<name>'".
class OSError : public Error {
 public:
  using Error::Error;
  std::string_view type_name() const noexcept override { return "OSError"; }
};

// An operation refused for lack of rights (a store that will not let us create a bucket).
class PermissionError : public OSError {
 public:
  using OSError::OSError;
  std::string_view type_name() const noexcept override { return "PermissionError"; }
};

// A file or program that does not exist.
class FileNotFoundError : public OSError {
 public:
  using OSError::OSError;
  std::string_view type_name() const noexcept override { return "FileNotFoundError"; }
};

// The error the host raises for errno `code` about `name`: FileNotFoundError for ENOENT,
// PermissionError for EACCES and EPERM, OSError otherwise; "[Errno <code>] <reason>: '<name>'".
[[noreturn]] void raise_os_error(int code, std::string_view name);

}  // namespace ornil::rt
