// The failure of a request as the client is to see it: a JSON-RPC error object. The request handler
// raises it; the application turns it into the error reply.
#pragma once

#include "platform/a2a/types/jsonrpc_error.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::a2a {

class ServerError : public rt::Error {
 public:
  explicit ServerError(JsonRpcError error) : rt::Error(error.message), error_(std::move(error)) {}
  explicit ServerError(ErrorCode code) : ServerError(make_error(code)) {}
  std::string_view type_name() const noexcept override { return "ServerError"; }
  const JsonRpcError& error() const noexcept { return error_; }

 private:
  JsonRpcError error_;
};

}  // namespace ornil::a2a
