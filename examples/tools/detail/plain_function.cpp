#include "examples/tools/detail/plain_function.hpp"

#include <utility>

namespace ornil_agents::examples::tools::detail {

namespace rt = ornil::rt;
namespace adk = ornil::adk;

namespace {

// The body and the arguments are the coroutine's own parameters, so they live as long as the call.
rt::Awaitable<rt::Value> call_plain(PlainBody body, rt::Map args) { co_return body(args); }

}  // namespace

std::shared_ptr<adk::NamedFunction> plain_function(std::string name, std::string doc,
                                                   const ornil::lc::ToolSchema& parameters, PlainBody body) {
  adk::NamedFunction::Body call = [body = std::move(body)](rt::Map args, std::shared_ptr<adk::ToolContext>) {
    return call_plain(body, std::move(args));
  };
  return std::make_shared<adk::NamedFunction>(std::move(name), std::move(doc), parameters.json_schema(),
                                              std::move(call));
}

}  // namespace ornil_agents::examples::tools::detail
