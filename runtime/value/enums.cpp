#include "runtime/value/enums.hpp"

#include <functional>
#include <mutex>
#include <set>

#include "runtime/text/utf8.hpp"

namespace ornil::rt::detail {

std::string_view outside_value_text(std::string_view enum_name, std::string number) {
  // Only a programming error (an integer cast) makes such values, so the set stays small.
  static std::mutex mutex;
  static std::set<std::string, std::less<>> texts;
  std::string text = std::string(enum_name) + "(" + number + ")";
  std::lock_guard lock(mutex);
  return *texts.insert(std::move(text)).first;
}

void throw_not_a_member(const Value& given, std::string_view enum_name) {
  throw ValueError(utf8::excerpt(given.repr()) + " is not a valid " + std::string(enum_name));
}

}  // namespace ornil::rt::detail
