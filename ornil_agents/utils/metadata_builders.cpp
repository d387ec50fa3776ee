// The metadata builders: the vocabulary's maps made from content, status and tool activity.
#include "ornil_agents/utils/metadata_builders.hpp"

#include "ornil_agents/utils/metadata_thinking.hpp"

namespace ornil_agents::utils {

namespace rt = ornil::rt;

namespace {

std::string key(MetadataFieldKeys k) { return std::string(rt::to_string(k)); }

// `over` laid over `base`: base's entries in order, over's winning and appended.
rt::Value laid_over(const rt::Value& over, rt::Map base) {
  // `over` must be a map; callers check that with non_empty_map. With base {kind, status:
  // "running"} and over {status: "stopped", time: 1}, the result is {kind, status: "stopped",
  // time: 1}.
  base.update(over.as_map());
  return rt::make_map(std::move(base));
}

bool non_empty_map(const rt::Value& v) { return v.is_map() && !v.as_map().empty(); }

}  // namespace

namespace detail {

rt::Value create_message_metadata(std::string_view en_content, std::string_view id_content) {
  return rt::Value::map({{"en", en_content}, {"id", id_content}});
}

}  // namespace detail

rt::Value create_metadata(std::string_view content, const rt::Value& status, bool is_final,
                          const rt::Value& existing_metadata) {
  rt::Map base;
  if (is_final) {
    base.set(key(MetadataFieldKeys::KIND), rt::to_value(Kind::FINAL_RESPONSE));
    base.set(key(MetadataFieldKeys::MESSAGE), detail::create_message_metadata());
    // Works on the stored text, so a status given as the plain text "running" also becomes
    // "finished". Other values, "stopped" among them, pass through as given.
    bool running = status == rt::to_value(Status::RUNNING);
    base.set(key(MetadataFieldKeys::STATUS), running ? rt::to_value(Status::FINISHED) : status);
  } else {
    base.set(key(MetadataFieldKeys::KIND), rt::to_value(Kind::AGENT_DEFAULT));
    base.set(key(MetadataFieldKeys::MESSAGE), detail::create_message_metadata(content, content));
    base.set(key(MetadataFieldKeys::STATUS), status);
  }
  // Merged last, so the caller's entries beat the ones computed above: an existing "status" of
  // "running" stays "running" even in a final response.
  if (non_empty_map(existing_metadata)) return laid_over(existing_metadata, std::move(base));
  return rt::make_map(std::move(base));
}

rt::Value create_status_update_metadata(std::string_view content, const rt::Value& custom_metadata) {
  if (content == FINAL_AGENT_THINKING_FINISHED_CONTENT) {
    rt::Map closing;
    closing.set(key(MetadataFieldKeys::KIND), rt::to_value(Kind::FINAL_THINKING_STEP));
    closing.set(key(MetadataFieldKeys::THINKING_AND_ACTIVITY_INFO),
                FINAL_THINKING_AND_ACTIVITY_INFO.to_value());
    return rt::make_map(std::move(closing));
  }
  // Tested before the general case, which would put the English text under both languages; here
  // "id" gets its own translation.
  if (content == rt::to_string(DefaultStepMessages::EN)) {
    rt::Map step;
    step.set(key(MetadataFieldKeys::KIND), rt::to_value(Kind::AGENT_STEP));
    step.set(key(MetadataFieldKeys::MESSAGE),
             detail::create_message_metadata(content, rt::to_string(DefaultStepMessages::ID)));
    step.set(key(MetadataFieldKeys::STATUS), rt::to_value(Status::RUNNING));
    step.set(key(MetadataFieldKeys::TIME), 0.0);
    // A custom "time" of 2.5, for instance, replaces the 0.0 set above.
    if (non_empty_map(custom_metadata)) return laid_over(custom_metadata, std::move(step));
    return rt::make_map(std::move(step));
  }
  return create_metadata(content, rt::to_value(Status::RUNNING), false, custom_metadata);
}

rt::Value create_tool_processing_metadata(const rt::Value& original_metadata) {
  rt::Map result;
  // A copy, so the caller's map stays as it was. Null or a value of another type starts from an
  // empty map.
  if (non_empty_map(original_metadata)) result = original_metadata.as_map();
  // Set after the copy, so this kind replaces the caller's, whereas in the other builders the
  // caller's entries win.
  result.set(key(MetadataFieldKeys::KIND), rt::to_value(Kind::AGENT_THINKING_STEP));
  // A record already there stays, whatever it holds (null included).
  const std::string thinking_key = key(MetadataFieldKeys::THINKING_AND_ACTIVITY_INFO);
  if (!result.contains(thinking_key))
    result.set(thinking_key, detail::create_tool_thinking_info(original_metadata));
  return rt::make_map(std::move(result));
}

}  // namespace ornil_agents::utils
