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

// A request refused because the server holds as much work as it may: an internal error (-32603)
// whose message names the bound. The HTTP face answers it with 503 and Retry-After.
class ServerBusyError : public ServerError {
 public:
  explicit ServerBusyError(std::string message) : ServerError(internal_error(std::move(message))) {}
  std::string_view type_name() const noexcept override { return "ServerBusyError"; }

 private:
  static JsonRpcError internal_error(std::string message) {
    JsonRpcError error = make_error(ErrorCode::INTERNAL_ERROR);
    error.message = std::move(message);
    return error;
  }
};

}  // namespace ornil::a2a
