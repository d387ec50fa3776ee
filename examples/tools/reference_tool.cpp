/*
 * Gives the reference tools their common construction and asynchronous run, which wraps the
 * derived class's blocking _run_checked in a closure and awaits it on a worker.
 */
#include "examples/tools/reference_tool.hpp"

#include <utility>

#include "examples/tools/detail/on_worker.hpp"

namespace ornil_agents::examples::tools {

namespace rt = ornil::rt;
namespace lc = ornil::lc;

ReferenceTool::ReferenceTool(const ToolFields& fields, std::string name, std::string description,
                             lc::ToolSchema schema)
    : lc::BaseTool(fields.name.value_or(std::move(name)), fields.description.value_or(std::move(description)),
                   std::move(schema)),
      save_output_history_(fields.save_output_history.value_or(true)) {}

rt::Awaitable<rt::Value> ReferenceTool::arun(rt::Map args, lc::RunnableConfig) {
  // The closure owns the arguments, so they last as long as the work does. An implementation of
  // _run_checked must be fit to run on a worker thread.
  auto work = [this, args = std::move(args)] { return _run_checked(args); };
  co_return co_await detail::on_worker(*this, std::move(work));
}

}  // namespace ornil_agents::examples::tools
