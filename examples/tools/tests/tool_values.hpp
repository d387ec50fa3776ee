// Values the suites hand the example tools and read back from them.
#pragma once

#include <string>
#include <vector>

#include "runtime/value/value.hpp"

namespace example_tools_test {

// A tenant's entry in a tool's configuration.
inline ornil::rt::Value tenant(const char* tenant_id, const char* auth_key) {
  return ornil::rt::Value::map({{"tenant_id", tenant_id}, {"auth_key", auth_key}});
}

// The texts of a list, in order.
inline std::vector<std::string> texts(const ornil::rt::Value& list) {
  std::vector<std::string> out;
  for (const ornil::rt::Value& item : list.as_list()) out.push_back(item.as_text());
  return out;
}

}  // namespace example_tools_test
