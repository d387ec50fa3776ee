// Shared by the A2A tests: JSON literals and checks on validation errors.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"
#include "runtime/value/value.hpp"

namespace a2a_test {

namespace rt = ornil::rt;

inline rt::Value json(std::string_view text) { return rt::parse_json(text); }

// A JSON-RPC request's text, with the method and the params' JSON text as given.
inline std::string jsonrpc_request(std::string_view method, std::string_view params,
                                   std::string_view id = "\"r1\"") {
  return R"({"jsonrpc":"2.0","id":)" + std::string(id) + R"(,"method":")" + std::string(method) +
         R"(","params":)" + std::string(params) + "}";
}

inline std::string joined_loc(const rt::FieldError& error) {
  std::string out;
  for (const std::string& part : error.loc) out += (out.empty() ? "" : ".") + part;
  return out;
}

// Runs read and expects a ValidationError with a field error at loc whose message contains msg.
template <class Read>
void expect_field_error(Read read, const std::string& loc, const std::string& msg) {
  try {
    read();
    ADD_FAILURE() << "no validation error";
  } catch (const rt::ValidationError& e) {
    for (const rt::FieldError& error : e.errors())
      if (joined_loc(error) == loc && error.msg.find(msg) != std::string::npos) return;
    ADD_FAILURE() << "no error at '" << loc << "' with '" << msg << "' in:\n" << e.what();
  }
}

}  // namespace a2a_test
