// The check of a tool's arguments from the loop: on it while it is cheap, else on a worker. Apart
// from tool_schema.cpp, whose synchronous code the fuzz targets build with their instrumentation,
// which cannot build coroutines.
#include "platform/chat/tool_schema.hpp"

#include <limits>
#include <memory>
#include <optional>

#include "platform/chat/detail/prepared_schema.hpp"
#include "runtime/async/to_thread.hpp"

namespace ornil::lc {

namespace {

rt::Awaitable<rt::Map> validated_by_record(std::function<rt::Map(const rt::Map&)> record_validate,
                                           rt::Map args) {
  co_return record_validate(args);
}

// Everything taken by value: the schema may be changed or dropped while its check runs on a worker.
rt::Awaitable<rt::Map> checked(std::shared_ptr<const detail::PreparedSchema> prepared,
                               ToolSchemaLimits limits, rt::Map args) {
  if (prepared->patterns_compiled())
    if (std::optional<rt::Map> out = prepared->check(args, limits, ToolSchema::LOOP_CHECK_STEPS))
      co_return std::move(*out);
  auto off_the_loop = [prepared, limits, args = std::move(args)] {
    return *prepared->check(args, limits, std::numeric_limits<std::size_t>::max());
  };
  co_return co_await rt::to_thread(std::move(off_the_loop));
}

}  // namespace

rt::Awaitable<rt::Map> ToolSchema::avalidate(rt::Map args) const {
  if (record_validate_) return validated_by_record(record_validate_, std::move(args));
  return checked(prepared_, limits_, std::move(args));
}

}  // namespace ornil::lc
