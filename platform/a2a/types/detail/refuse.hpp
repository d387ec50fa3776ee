// One failed field, raised as the validation error of a hand-read protocol object.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "runtime/value/errors.hpp"

namespace ornil::a2a::detail {

[[noreturn]] inline void refuse(std::string title, std::vector<std::string> loc, std::string msg,
                                std::string type) {
  throw ornil::rt::ValidationError(std::move(title),
                                   {ornil::rt::FieldError{std::move(loc), std::move(msg), std::move(type)}});
}

}  // namespace ornil::a2a::detail
