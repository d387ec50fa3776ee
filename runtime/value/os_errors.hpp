// Error kinds of the operating system's family that only some layers raise, kept out of errors.hpp
// so that adding one does not touch every file of the build.
#pragma once

#include "runtime/value/errors.hpp"

namespace ornil::rt {

// An operation refused for lack of rights (a store that will not let us create a bucket).
class PermissionError : public Error {
 public:
  using Error::Error;
  std::string_view type_name() const noexcept override { return "PermissionError"; }
};

}  // namespace ornil::rt
