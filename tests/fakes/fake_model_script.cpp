/*
 * Turns a JSON script into rules and picks the reply to a chat request. Script::from_file() parses
 * the text and hands it to Script::from_value(), which checks and builds each rule together with
 * its ScriptedReply and throws a ValueError for what it refuses. For a request,
 * conversation_tail() gathers the facts that rules test, and reply_for() gives the reply of the
 * first rule whose conditions all hold, or nothing. Those facts keep a missing message apart from
 * one with empty text. Matching changes no state, so the same request gets the same reply every
 * time.
 */
#include "tests/fakes/fake_model_script.hpp"

#include <algorithm>
#include <exception>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string_view>

#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"

namespace ornil::fakes {

namespace {

// A script's errors name the place of what is wrong as the path a reader finds it by, counted from
// 0: "rules[2].reply.tool_calls[0].name must be text".
std::string field_path(std::string_view where, std::string_view key) {
  // An empty place means the top of the script, so the key stands alone, without a leading dot.
  return where.empty() ? std::string(key) : std::string(where) + "." + std::string(key);
}
std::string item_path(std::string_view where, std::size_t index) {
  return std::string(where) + "[" + std::to_string(index) + "]";
}
// Never returns, so callers go on to read the value after the check as the type they asked for.
[[noreturn]] void refuse(const std::string& path, std::string_view expected) {
  throw rt::ValueError(path + " must be " + std::string(expected));
}

// A missing field and a null both give the empty text; only a value of another type is refused.
std::string text_field(const rt::Value& map, std::string_view key, std::string_view where) {
  const rt::Value* v = map.find(key);
  if (!v || v->is_null()) return {};
  if (!v->is_text()) refuse(field_path(where, key), "text");
  return v->as_text();
}

// A text, or a list of texts, as a list.
std::vector<std::string> texts_field(const rt::Value& map, std::string_view key, std::string_view where) {
  const rt::Value* v = map.find(key);
  if (v != nullptr && v->is_list()) {
    std::vector<std::string> texts;
    for (const rt::Value& item : v->as_list()) {
      if (!item.is_text()) refuse(field_path(where, key), "text or a list of texts");
      texts.push_back(item.as_text());
    }
    return texts;
  }
  if (v != nullptr && !v->is_null() && !v->is_text())
    refuse(field_path(where, key), "text or a list of texts");
  return {text_field(map, key, where)};
}

// A list of texts only.
std::vector<std::string> text_list_field(const rt::Value& list, const std::string& path) {
  // Unlike texts_field(), this takes no lone text, and its error names the index of the wrong
  // item.
  if (!list.is_list()) refuse(path, "a list of texts");
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < list.as_list().size(); ++i) {
    const rt::Value& item = list.as_list()[i];
    if (!item.is_text()) refuse(item_path(path, i), "text");
    texts.push_back(item.as_text());
  }
  return texts;
}

// A misspelt field ("contians") would otherwise leave a rule that matches every request.
void refuse_unknown_fields(const rt::Value& map, std::initializer_list<std::string_view> known,
                           std::string_view where) {
  // The value must already be known to be a map; callers check that first.
  for (const auto& [key, value] : map.as_map()) {
    if (std::find(known.begin(), known.end(), key) == known.end())
      throw rt::ValueError(field_path(where, key) + " is not a field this script knows");
  }
}

std::int64_t whole_number(const rt::Value& value, const std::string& path) {
  if (!value.is_int()) refuse(path, "a whole number");
  return value.as_int();
}

// The index is the call's place in its list. It serves both the error path and the default id.
ScriptedToolCall tool_call_from_value(const rt::Value& v, std::size_t index, const std::string& calls_path) {
  const std::string where = item_path(calls_path, index);
  if (!v.is_map()) refuse(where, "an object");
  refuse_unknown_fields(v, {"id", "name", "arguments"}, where);
  ScriptedToolCall call;
  call.id = text_field(v, "id", where);
  // Calls without an id get one that is unique by position within the reply: "call_0", "call_1"
  // and so on.
  if (call.id.empty()) call.id = "call_" + std::to_string(index);
  call.name = text_field(v, "name", where);
  // text_field() gives an empty text for a missing or null name, so this one check refuses those
  // as well as "".
  if (call.name.empty()) refuse(field_path(where, "name"), "a tool's name (text, not empty)");
  rt::Value args = v.get("arguments", rt::make_map());
  // Text is passed on unparsed, so a script can also send arguments that are not valid JSON. An
  // object is written without spaces, {"city": "Rome"} as {"city":"Rome"}, and missing arguments
  // become "{}".
  if (args.is_text()) {
    call.arguments = args.as_text();
  } else if (args.is_map()) {
    rt::JsonDumpOptions compact;
    compact.separators = rt::JsonSeparators::compact();
    compact.ensure_ascii = false;
    call.arguments = rt::dump_json(args, compact);
  } else {
    refuse(field_path(where, "arguments"), "an object or its JSON text");
  }
  return call;
}

// Content is either a text or a list of parts. The text parts are joined with nothing between
// them, other parts are skipped, and any other content gives an empty text.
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

// The arguments are taken as JSON text and are not checked.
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

// The place is passed in so that errors inside a rule's reply carry the whole path, such as
// "rules[2].reply". Fields the script leaves out keep the defaults of ScriptedReply.
ScriptedReply ScriptedReply::from_value(const rt::Value& value, std::string_view where) {
  const std::string path(where);
  if (!value.is_map()) refuse(path, "an object");
  refuse_unknown_fields(value,
                        {"content", "tool_calls", "finish_reason", "usage", "chunks", "status", "error",
                         "drop_after", "repeat_event", "event_delay_ms"},
                        path);
  ScriptedReply reply;
  reply.content = text_field(value, "content", path);
  if (const rt::Value* calls = value.find("tool_calls")) {
    const std::string calls_path = field_path(path, "tool_calls");
    if (!calls->is_list()) refuse(calls_path, "a list");
    for (std::size_t i = 0; i < calls->as_list().size(); ++i)
      reply.tool_calls.push_back(tool_call_from_value(calls->as_list()[i], i, calls_path));
  }
  // Set only when the script has the field, so that a missing one does not overwrite the default
  // with an empty text.
  if (value.contains("finish_reason")) reply.finish_reason = text_field(value, "finish_reason", path);
  if (const rt::Value* usage = value.find("usage")) {
    const std::string usage_path = field_path(path, "usage");
    if (!usage->is_map()) refuse(usage_path, "an object");
    refuse_unknown_fields(*usage, {"prompt_tokens", "completion_tokens"}, usage_path);
    // A count that is left out is 0, so {"prompt_tokens": 5} gives 5 and 0.
    reply.usage = ScriptedUsage{
        whole_number(usage->get("prompt_tokens", 0), field_path(usage_path, "prompt_tokens")),
        whole_number(usage->get("completion_tokens", 0), field_path(usage_path, "completion_tokens"))};
  }
  if (const rt::Value* chunks = value.find("chunks"))
    reply.chunks = text_list_field(*chunks, field_path(path, "chunks"));
  if (const rt::Value* status = value.find("status"))
    reply.status = static_cast<int>(whole_number(*status, field_path(path, "status")));
  reply.error_message = text_field(value, "error", path);
  // A count of events or milliseconds: a whole number, not negative.
  const auto count_field = [&](std::string_view key) -> std::optional<std::size_t> {
    const rt::Value* field = value.find(key);
    if (!field) return std::nullopt;
    const std::string field_at = field_path(path, key);
    const std::int64_t count = whole_number(*field, field_at);
    // Tested before the cast, since a negative number would turn into a huge size_t.
    if (count < 0) refuse(field_at, "a whole number, not negative");
    return static_cast<std::size_t>(count);
  };
  reply.drop_after = count_field("drop_after");
  reply.repeat_event = count_field("repeat_event");
  if (auto delay = count_field("event_delay_ms")) reply.event_delay = std::chrono::milliseconds(*delay);
  return reply;
}

// All conditions must hold, and one that is not set always does.
bool ScriptRule::matches(const ConversationTail& tail) const {
  // Works both ways: a rule with after_tool false is passed over when the last message is a tool's
  // result, even if all its texts match.
  if (after_tool != tail.last_is_tool) return false;
  const auto has_all = [](const std::optional<std::string>& text, const std::vector<std::string>& parts) {
    // With no parts this is true even when the text is absent; with a part, an absent text fails.
    // For several parts, each must occur, in any order.
    return std::all_of(parts.begin(), parts.end(), [&](const std::string& part) {
      return text && text->find(part) != std::string::npos;
    });
  };
  const auto& user = tail.last_user_text;
  if (!has_all(user, contains) || !has_all(tail.system_text, system_contains)) return false;
  if (!has_all(tail.history_text, history_contains)) return false;
  // The whole text must be equal, case and spaces included. An empty equals needs a user message
  // whose text is empty, not a missing one.
  if (equals && (!user || *user != *equals)) return false;
  const auto& tool = tail.last_tool_result;
  if (tool_result_contains && (!tool || tool->find(*tool_result_contains) == std::string::npos)) return false;
  const auto& offered = tail.offered_tools;
  if (offers_tool && std::find(offered.begin(), offered.end(), *offers_tool) == offered.end()) return false;
  return true;
}

Script Script::from_value(const rt::Value& value) {
  if (!value.is_map()) throw rt::ValueError("a script must be an object");
  refuse_unknown_fields(value, {"models", "rules"}, "");
  Script script;
  if (const rt::Value* models = value.find("models")) script.models = text_list_field(*models, "models");
  if (const rt::Value* rules = value.find("rules")) {
    if (!rules->is_list()) refuse("rules", "a list");
    // Rules keep the script's order, which decides between rules that both match.
    for (std::size_t i = 0; i < rules->as_list().size(); ++i) {
      const rt::Value& r = rules->as_list()[i];
      const std::string where = item_path("rules", i);
      if (!r.is_map() || !r.contains("reply")) refuse(where, "an object with a \"reply\"");
      refuse_unknown_fields(r,
                            {"reply", "contains", "system_contains", "history_contains", "equals",
                             "after_tool", "tool_result_contains", "offers_tool"},
                            where);
      ScriptRule rule;
      // Guarded by contains(), since reading a missing field would add a condition on an empty
      // text, which fails when there is no such message.
      if (r.contains("contains")) rule.contains = texts_field(r, "contains", where);
      if (r.contains("system_contains")) rule.system_contains = texts_field(r, "system_contains", where);
      if (r.contains("history_contains")) rule.history_contains = texts_field(r, "history_contains", where);
      if (r.contains("equals")) rule.equals = text_field(r, "equals", where);
      if (const rt::Value* after_tool = r.find("after_tool")) {
        if (!after_tool->is_bool()) refuse(field_path(where, "after_tool"), "true or false");
        rule.after_tool = after_tool->as_bool();
      }
      if (r.contains("tool_result_contains"))
        rule.tool_result_contains = text_field(r, "tool_result_contains", where);
      if (r.contains("offers_tool")) rule.offers_tool = text_field(r, "offers_tool", where);
      rule.reply = ScriptedReply::from_value(r.at("reply"), field_path(where, "reply"));
      script.rules.push_back(std::move(rule));
    }
  }
  return script;
}

Script Script::from_file(const std::string& path) {
  // Binary mode reads the bytes as they are, without newline translation.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw rt::ValueError("cannot read the script file " + path);
  std::ostringstream text;
  text << in.rdbuf();
  rt::Value value;
  // Parsing and building have separate try blocks, so the message tells a file that is not JSON
  // from a script with a wrong field. Both put the file's path in front and keep the first error
  // as the cause.
  try {
    value = rt::parse_json(text.str());
  } catch (const rt::ValueError& error) {
    throw rt::ValueError(path + " is not JSON: " + error.what(), std::current_exception());
  }
  try {
    return from_value(value);
  } catch (const rt::ValueError& error) {
    throw rt::ValueError(path + ": " + error.what(), std::current_exception());
  }
}

std::optional<ScriptedReply> Script::reply_for(const rt::Value& request_body) const {
  return reply_for(conversation_tail(request_body));
}

std::optional<ScriptedReply> Script::reply_for(const ConversationTail& tail) const {
  // A rule without conditions matches any request that does not end in a tool's result when its
  // after_tool is false, so rules of that kind placed after it are not reached.
  for (const ScriptRule& rule : rules)
    if (rule.matches(tail)) return rule.reply;
  return std::nullopt;
}

// The values are given by position and must follow the member order of ConversationTail. Several
// have the same type, so swapping two of them would still compile.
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

// The results of the newest unbroken run of "tool" messages, joined by newlines. Messages after
// the run do not hide it: for user, tool "A", tool "B", assistant, the result is "A\nB".
std::optional<std::string> last_tool_result(const rt::Value& request_body) {
  const rt::Value* messages = request_body.find("messages");
  if (!messages || !messages->is_list()) return std::nullopt;
  const rt::List& list = messages->as_list();
  auto newest = list.rbegin();
  while (newest != list.rend() && newest->get("role") != rt::Value("tool")) ++newest;
  // The results of one turn's calls stand together, in the order the calls finished. Found from
  // the end, joined from the start: a turn may have tens of thousands.
  auto oldest = newest;
  while (oldest != list.rend() && oldest->get("role") == rt::Value("tool")) ++oldest;
  // No "tool" message was found: both iterators stand at rend().
  if (oldest == newest) return std::nullopt;
  std::string text;
  // base() of a reverse iterator points one place further on in forward order. So oldest.base() is
  // the first result of the run and newest.base() is just past the last, and the loop reads them
  // in message order.
  for (auto it = oldest.base(); it != newest.base(); ++it) {
    if (it != oldest.base()) text += '\n';
    text += message_text(it->get("content"));
  }
  return text;
}

// What was said before the last user message, without the system messages. For "My name is Alice",
// "Noted.", "What's my name?" it is "My name is Alice\nNoted."; the question itself is left out,
// so history_contains cannot match on it.
std::optional<std::string> history_text(const rt::Value& request_body) {
  const rt::Value* messages = request_body.find("messages");
  if (!messages || !messages->is_list()) return std::nullopt;
  const rt::List& list = messages->as_list();
  // end() stands for no user message, in which case there is no history either.
  auto last_user = list.end();
  for (auto it = list.begin(); it != list.end(); ++it)
    if (it->get("role") == rt::Value("user")) last_user = it;
  if (last_user == list.end()) return std::nullopt;
  // Stays empty when nothing precedes the last user message, so any history_contains text then
  // fails. Once it holds a value, a newline goes before each further message.
  std::optional<std::string> text;
  for (auto it = list.begin(); it != last_user; ++it) {
    if (it->get("role") == rt::Value("system")) continue;
    if (text)
      *text += '\n';
    else
      text.emplace();
    *text += message_text(it->get("content"));
  }
  return text;
}

std::vector<std::string> offered_tools(const rt::Value& request_body) {
  std::vector<std::string> names;
  const rt::Value tools = request_body.get("tools");
  if (!tools.is_list()) return names;
  // A tool whose function has no text name is skipped, not refused. The names keep the request's
  // order.
  for (const rt::Value& tool : tools.as_list())
    if (const rt::Value name = tool.get("function").get("name"); name.is_text())
      names.push_back(name.as_text());
  return names;
}

bool last_message_is_tool(const rt::Value& request_body) {
  const rt::Value* messages = request_body.find("messages");
  // The emptiness check must come before back(), which is undefined on an empty list.
  if (!messages || !messages->is_list() || messages->as_list().empty()) return false;
  return messages->as_list().back().get("role") == rt::Value("tool");
}

}  // namespace ornil::fakes
