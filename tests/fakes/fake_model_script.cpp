#include "tests/fakes/fake_model_script.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"

namespace ornil::fakes {

namespace {

std::string text_field(const rt::Value& map, std::string_view key, std::string_view where) {
  const rt::Value* v = map.find(key);
  if (!v || v->is_null()) return {};
  if (!v->is_text()) throw rt::ValueError(std::string(where) + ": \"" + std::string(key) + "\" must be text");
  return v->as_text();
}

// A text, or a list of texts, as a list.
std::vector<std::string> texts_field(const rt::Value& map, std::string_view key, std::string_view where) {
  const rt::Value* v = map.find(key);
  if (v != nullptr && v->is_list()) {
    std::vector<std::string> texts;
    for (const rt::Value& item : v->as_list()) {
      if (!item.is_text())
        throw rt::ValueError(std::string(where) + ": \"" + std::string(key) +
                             "\" must be text or a list of texts");
      texts.push_back(item.as_text());
    }
    return texts;
  }
  if (v != nullptr && !v->is_null() && !v->is_text())
    throw rt::ValueError(std::string(where) + ": \"" + std::string(key) +
                         "\" must be text or a list of texts");
  return {text_field(map, key, where)};
}

ScriptedToolCall tool_call_from_value(const rt::Value& v, std::size_t index) {
  std::string where = "tool call " + std::to_string(index);
  if (!v.is_map()) throw rt::ValueError(where + " must be an object");
  ScriptedToolCall call;
  call.id = text_field(v, "id", where);
  if (call.id.empty()) call.id = "call_" + std::to_string(index);
  call.name = text_field(v, "name", where);
  if (call.name.empty()) throw rt::ValueError(where + " needs a \"name\"");
  rt::Value args = v.get("arguments", rt::make_map());
  if (args.is_text()) {
    call.arguments = args.as_text();
  } else if (args.is_map()) {
    rt::JsonDumpOptions compact;
    compact.separators = rt::JsonSeparators::compact();
    compact.ensure_ascii = false;
    call.arguments = rt::dump_json(args, compact);
  } else {
    throw rt::ValueError(where + ": \"arguments\" must be an object or its JSON text");
  }
  return call;
}

std::string message_text(const rt::Value& content) {
  if (content.is_text()) return content.as_text();
  std::string out;
  if (content.is_list())
    for (const rt::Value& part : content.as_list())
      if (part.get("type") == rt::Value("text") && part.get("text").is_text())
        out += part.get("text").as_text();
  return out;
}

// The text of the last message of that role.
std::optional<std::string> last_text_of_role(const rt::Value& request_body, std::string_view role) {
  const rt::Value* messages = request_body.find("messages");
  if (!messages || !messages->is_list()) return std::nullopt;
  const rt::List& list = messages->as_list();
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if (it->get("role") == rt::Value(role)) return message_text(it->get("content"));
  return std::nullopt;
}

}  // namespace

ScriptedReply ScriptedReply::text(std::string content) {
  ScriptedReply reply;
  reply.content = std::move(content);
  return reply;
}

ScriptedReply ScriptedReply::tool_call(std::string id, std::string name, std::string arguments_json) {
  ScriptedReply reply;
  reply.tool_calls.push_back({std::move(id), std::move(name), std::move(arguments_json)});
  return reply;
}

ScriptedReply ScriptedReply::error(int status, std::string message) {
  ScriptedReply reply;
  reply.status = status;
  reply.error_message = std::move(message);
  return reply;
}

ScriptedReply ScriptedReply::raw(std::string body, std::string content_type) {
  ScriptedReply reply;
  reply.raw_body = std::move(body);
  reply.raw_content_type = std::move(content_type);
  return reply;
}

ScriptedReply ScriptedReply::from_value(const rt::Value& value) {
  if (!value.is_map()) throw rt::ValueError("a reply must be an object");
  ScriptedReply reply;
  reply.content = text_field(value, "content", "reply");
  if (const rt::Value* calls = value.find("tool_calls")) {
    if (!calls->is_list()) throw rt::ValueError("reply: \"tool_calls\" must be a list");
    for (std::size_t i = 0; i < calls->as_list().size(); ++i)
      reply.tool_calls.push_back(tool_call_from_value(calls->as_list()[i], i));
  }
  if (value.contains("finish_reason")) reply.finish_reason = text_field(value, "finish_reason", "reply");
  if (const rt::Value* usage = value.find("usage")) {
    if (!usage->is_map()) throw rt::ValueError("reply: \"usage\" must be an object");
    reply.usage =
        ScriptedUsage{usage->get("prompt_tokens", 0).as_int(), usage->get("completion_tokens", 0).as_int()};
  }
  if (const rt::Value* chunks = value.find("chunks")) {
    if (!chunks->is_list()) throw rt::ValueError("reply: \"chunks\" must be a list of texts");
    for (const rt::Value& chunk : chunks->as_list()) reply.chunks.push_back(chunk.as_text());
  }
  if (const rt::Value* status = value.find("status")) reply.status = static_cast<int>(status->as_int());
  reply.error_message = text_field(value, "error", "reply");
  if (const rt::Value* drop = value.find("drop_after")) {
    if (drop->as_int() < 0) throw rt::ValueError("reply: \"drop_after\" must not be negative");
    reply.drop_after = static_cast<std::size_t>(drop->as_int());
  }
  if (const rt::Value* repeat = value.find("repeat_event")) {
    if (repeat->as_int() < 0) throw rt::ValueError("reply: \"repeat_event\" must not be negative");
    reply.repeat_event = static_cast<std::size_t>(repeat->as_int());
  }
  if (const rt::Value* delay = value.find("event_delay_ms")) {
    if (delay->as_int() < 0) throw rt::ValueError("reply: \"event_delay_ms\" must not be negative");
    reply.event_delay = std::chrono::milliseconds(delay->as_int());
  }
  return reply;
}

bool ScriptRule::matches(const ConversationTail& tail) const {
  if (after_tool != tail.last_is_tool) return false;
  const auto has_all = [](const std::optional<std::string>& text, const std::vector<std::string>& parts) {
    return std::all_of(parts.begin(), parts.end(), [&](const std::string& part) {
      return text && text->find(part) != std::string::npos;
    });
  };
  const auto& user = tail.last_user_text;
  if (!has_all(user, contains) || !has_all(tail.system_text, system_contains)) return false;
  if (!has_all(tail.history_text, history_contains)) return false;
  if (equals && (!user || *user != *equals)) return false;
  const auto& tool = tail.last_tool_result;
  if (tool_result_contains && (!tool || tool->find(*tool_result_contains) == std::string::npos)) return false;
  const auto& offered = tail.offered_tools;
  if (offers_tool && std::find(offered.begin(), offered.end(), *offers_tool) == offered.end()) return false;
  return true;
}

Script Script::from_value(const rt::Value& value) {
  if (!value.is_map()) throw rt::ValueError("a script must be an object");
  Script script;
  if (const rt::Value* models = value.find("models")) {
    if (!models->is_list()) throw rt::ValueError("script: \"models\" must be a list of texts");
    script.models.clear();
    for (const rt::Value& m : models->as_list()) script.models.push_back(m.as_text());
  }
  if (const rt::Value* rules = value.find("rules")) {
    if (!rules->is_list()) throw rt::ValueError("script: \"rules\" must be a list");
    for (std::size_t i = 0; i < rules->as_list().size(); ++i) {
      const rt::Value& r = rules->as_list()[i];
      std::string where = "rule " + std::to_string(i);
      if (!r.is_map() || !r.contains("reply"))
        throw rt::ValueError(where + " must be an object with a \"reply\"");
      ScriptRule rule;
      if (r.contains("contains")) rule.contains = texts_field(r, "contains", where);
      if (r.contains("system_contains")) rule.system_contains = texts_field(r, "system_contains", where);
      if (r.contains("history_contains")) rule.history_contains = texts_field(r, "history_contains", where);
      if (r.contains("equals")) rule.equals = text_field(r, "equals", where);
      rule.after_tool = r.get("after_tool", false).as_bool();
      if (r.contains("tool_result_contains"))
        rule.tool_result_contains = text_field(r, "tool_result_contains", where);
      if (r.contains("offers_tool")) rule.offers_tool = text_field(r, "offers_tool", where);
      rule.reply = ScriptedReply::from_value(r.at("reply"));
      script.rules.push_back(std::move(rule));
    }
  }
  return script;
}

Script Script::from_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw rt::ValueError("cannot read the script file " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return from_value(rt::parse_json(text.str()));
}

std::optional<ScriptedReply> Script::reply_for(const rt::Value& request_body) const {
  return reply_for(conversation_tail(request_body));
}

std::optional<ScriptedReply> Script::reply_for(const ConversationTail& tail) const {
  for (const ScriptRule& rule : rules)
    if (rule.matches(tail)) return rule.reply;
  return std::nullopt;
}

ConversationTail conversation_tail(const rt::Value& request_body) {
  return {last_user_text(request_body), last_message_is_tool(request_body), last_tool_result(request_body),
          offered_tools(request_body),  system_text(request_body),          history_text(request_body)};
}

std::optional<std::string> last_user_text(const rt::Value& request_body) {
  return last_text_of_role(request_body, "user");
}

std::optional<std::string> system_text(const rt::Value& request_body) {
  return last_text_of_role(request_body, "system");
}

std::optional<std::string> last_tool_result(const rt::Value& request_body) {
  const rt::Value* messages = request_body.find("messages");
  if (!messages || !messages->is_list()) return std::nullopt;
  const rt::List& list = messages->as_list();
  auto newest = list.rbegin();
  while (newest != list.rend() && newest->get("role") != rt::Value("tool")) ++newest;
  // The results of one turn's calls stand together, in the order the calls finished.
  std::optional<std::string> text;
  for (auto it = newest; it != list.rend() && it->get("role") == rt::Value("tool"); ++it)
    text = message_text(it->get("content")) + (text ? "\n" + *text : std::string());
  return text;
}

std::optional<std::string> history_text(const rt::Value& request_body) {
  const rt::Value* messages = request_body.find("messages");
  if (!messages || !messages->is_list()) return std::nullopt;
  const rt::List& list = messages->as_list();
  auto last_user = list.end();
  for (auto it = list.begin(); it != list.end(); ++it)
    if (it->get("role") == rt::Value("user")) last_user = it;
  if (last_user == list.end()) return std::nullopt;
  std::optional<std::string> text;
  for (auto it = list.begin(); it != last_user; ++it)
    if (it->get("role") != rt::Value("system"))
      text = (text ? *text + "\n" : std::string()) + message_text(it->get("content"));
  return text;
}

std::vector<std::string> offered_tools(const rt::Value& request_body) {
  std::vector<std::string> names;
  const rt::Value tools = request_body.get("tools");
  if (!tools.is_list()) return names;
  for (const rt::Value& tool : tools.as_list())
    if (const rt::Value name = tool.get("function").get("name"); name.is_text())
      names.push_back(name.as_text());
  return names;
}

bool last_message_is_tool(const rt::Value& request_body) {
  const rt::Value* messages = request_body.find("messages");
  if (!messages || !messages->is_list() || messages->as_list().empty()) return false;
  return messages->as_list().back().get("role") == rt::Value("tool");
}

}  // namespace ornil::fakes
