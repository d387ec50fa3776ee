/*
 * Copies a run configuration, and reads or extends the list of callback handlers in it.
 */
#include "platform/chat/runnable_config.hpp"

namespace ornil::lc {

RunnableConfig copy_config(const RunnableConfig& config) {
  // Anything but a map, null included, gives a new empty map, so the caller can set entries on the
  // result.
  if (config.is_map()) return config.copy();
  return rt::make_map();
}

std::vector<CallbackHandlerPtr> config_callbacks(const RunnableConfig& config) {
  std::vector<CallbackHandlerPtr> handlers;
  const rt::Value* callbacks = config.find(CONFIG_CALLBACKS);
  if (!callbacks || !callbacks->is_list()) return handlers;
  for (const auto& item : callbacks->as_list())
    if (auto handler = item.object_as<CallbackHandler>()) handlers.push_back(std::move(handler));
  return handlers;
}

void add_config_callback(RunnableConfig& config, CallbackHandlerPtr handler) {
  // A new list, so that configurations sharing the old one (shallow copies) are not changed.
  rt::Map& map = config.as_map();
  const rt::Value* old = map.find(CONFIG_CALLBACKS);
  // Copies the old list; a missing entry, or one that is not a list, counts as empty and is
  // replaced.
  rt::List callbacks = old && old->is_list() ? old->as_list() : rt::List{};
  callbacks.push_back(rt::Value(std::move(handler)));
  map.set(CONFIG_CALLBACKS, rt::Value(std::move(callbacks)));
}

}  // namespace ornil::lc
