#include "platform/chat/runnable_config.hpp"

namespace lc {

RunnableConfig copy_config(const RunnableConfig& config) {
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
  rt::Map& map = config.as_map();
  rt::Value* callbacks = map.find(CONFIG_CALLBACKS);
  if (!callbacks || !callbacks->is_list()) callbacks = &map.set(CONFIG_CALLBACKS, rt::make_list());
  callbacks->as_list().push_back(rt::Value(std::move(handler)));
}

}  // namespace lc
