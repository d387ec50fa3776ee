// What the scripted model server answers: replies, and the rules that pick one by the conversation.
//
// Script file (JSON):
//   {
//     "models": ["fake-model"],                       // listed by GET /v1/models
//     "rules": [                                      // the first rule that matches answers
//       {"contains": "weather", "reply": {"tool_calls": [{"id": "call_1", "name": "get_weather",
//                                                         "arguments": {"city": "Paris"}}]}},
//       {"after_tool": true, "reply": {"content": "It is sunny in Paris."}},
//       {"equals": "hi", "reply": {"content": "Hello!"}},
//       {"reply": {"content": "I cannot help with that."}}   // no condition: matches any request
//     ]
//   }
//
// A rule's "contains" / "equals" test the text of the last user message; "contains" may be a list
// of texts, all of which must appear. "system_contains" (a text or such a list) tests the system
// message, so one script answers agents that are asked the same question under different
// instructions:
//   {"system_contains": "weather agent", "contains": ["weather", "Jakarta"], "reply": ...} "after_tool" (default
// false) says whether the rule answers a request whose last message is a tool result or one whose
// last message is not: without it a tool-calling rule would match again after its own tool ran.
// "tool_result_contains" tests the texts of the newest tool results of the conversation (all the
// results of the newest turn that called tools, whichever finished last), so the answer after a
// tool call can say what the tools gave (or that they did not run):
//   {"after_tool": true, "tool_result_contains": "Email sent to", "reply": {"content": "Sent."}},
//   {"after_tool": true, "reply": {"content": "The e-mail was not sent."}}
// "offers_tool" names a tool the request must offer the model, so one script serves agents with
// different tools:
//   {"offers_tool": "sum_numbers", "contains": "sum", "reply": {"tool_calls": [{"name": "sum_numbers", ...}]}}
// "history_contains" (a text or a list of texts) tests the messages before the last user message,
// system messages left out, so an answer can prove that the earlier turns of a chat arrived:
//   {"contains": "my name", "history_contains": "I am Alice", "reply": {"content": "You are Alice."}}
// A rule tests every condition it names; one that names none matches any request of its kind.
//
// A reply: "content" (text), "tool_calls" (each with "id", "name" and "arguments", an object or its
// JSON text), "finish_reason", "usage" ({"prompt_tokens", "completion_tokens"}), "chunks" (how the
// content is split when streamed), and for error injection "status" with "error" (the message), or
// "drop_after" (the connection is cut after that many streamed events), "repeat_event" (the streamed
// event of that index sent again and again, the stream never ending) and "event_delay_ms" (a pause
// before each streamed event).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/value/value.hpp"

namespace ornil::fakes {

struct ScriptedToolCall {
  std::string id;
  std::string name;
  std::string arguments;  // JSON text, sent as it is
};

struct ScriptedUsage {
  std::int64_t prompt_tokens = 0;
  std::int64_t completion_tokens = 0;
};

struct ScriptedReply {
  std::string content;
  std::vector<ScriptedToolCall> tool_calls;
  std::optional<std::string> finish_reason;  // default: "tool_calls" when there are any, else "stop"
  std::optional<ScriptedUsage> usage;        // default: whitespace-separated words of the texts
  std::vector<std::string> chunks;           // streamed content; default: word by word, spaces kept
  int status = 200;                          // otherwise an OpenAI error response with error_message
  std::string error_message;
  std::optional<std::size_t> drop_after;  // streamed: events before the cut; plain: half the body
  // Streamed: the event at this index is sent again and again once it has gone out, and the stream
  // never ends: an answer that never stops (the last content chunk's index, say, or an argument
  // chunk's).
  std::optional<std::size_t> repeat_event;
  // Streamed: the pause before each event, a server that drips its answer.
  std::chrono::milliseconds event_delay{0};
  // Sent as the whole body, with `status` and this content type, in place of a built answer: for
  // replies no well-behaved server sends (broken JSON, a stream without its end).
  std::optional<std::string> raw_body;
  std::string raw_content_type = "application/json";

  static ScriptedReply text(std::string content);
  static ScriptedReply tool_call(std::string id, std::string name, std::string arguments_json);
  static ScriptedReply error(int status, std::string message);
  static ScriptedReply raw(std::string body, std::string content_type = "application/json");
  // Raises ValueError naming what is wrong and where, `where` being the reply's own place
  // ("rules[2].reply.tool_calls[0].name must be text").
  static ScriptedReply from_value(const rt::Value& value, std::string_view where = "reply");
};

// The end of the conversation a request carries: what the rules test, in any wire format.
struct ConversationTail {
  std::optional<std::string> last_user_text;  // none: no user message
  bool last_is_tool = false;                  // the last message is a tool result
  // The texts of the newest turn's tool results, a line each; none: no tool result.
  std::optional<std::string> last_tool_result;
  std::vector<std::string> offered_tools;  // the names of the tools the request offers
  std::optional<std::string> system_text;  // the system message's text; none: no system message
  // The texts of the messages before the last user message, system messages left out, a line each;
  // none: there are none.
  std::optional<std::string> history_text;
};

struct ScriptRule {
  std::vector<std::string> contains;          // each must appear in the last user message
  std::vector<std::string> system_contains;   // each must appear in the system message
  std::vector<std::string> history_contains;  // each must appear in the messages before the last user one
  std::optional<std::string> equals;
  bool after_tool = false;
  std::optional<std::string> tool_result_contains;
  std::optional<std::string> offers_tool;
  ScriptedReply reply;

  bool matches(const ConversationTail& tail) const;
};

struct Script {
  std::vector<std::string> models{"fake-model"};
  std::vector<ScriptRule> rules;

  // Raises ValueError for a script of the wrong shape, naming the place of what is wrong as a path
  // counted from 0 ("rules[2].after_tool must be true or false"), and for a file that cannot be
  // read or is not JSON; from_file's errors begin with the file's path.
  static Script from_value(const rt::Value& value);
  static Script from_file(const std::string& path);

  // The reply of the first matching rule for a chat-completions request body, or none.
  std::optional<ScriptedReply> reply_for(const rt::Value& request_body) const;
  // The same for a request already read, in any format.
  std::optional<ScriptedReply> reply_for(const ConversationTail& tail) const;
};

// What a chat-completions request body ends with.
ConversationTail conversation_tail(const rt::Value& request_body);
// The text of the last "user" message of a chat-completions request body (text parts of a content
// list joined), or none when there is no user message.
std::optional<std::string> last_user_text(const rt::Value& request_body);
// Whether the last message of the request is a tool result.
bool last_message_is_tool(const rt::Value& request_body);
// The text of the last "system" message, or none when there is none.
std::optional<std::string> system_text(const rt::Value& request_body);
// The texts of the last run of "tool" messages (one turn's results), a line each, or none when there
// is no tool message.
std::optional<std::string> last_tool_result(const rt::Value& request_body);
// The texts of the messages before the last "user" message, "system" ones left out, a line each; none
// when there are none.
std::optional<std::string> history_text(const rt::Value& request_body);
// The names of the functions in the request's "tools".
std::vector<std::string> offered_tools(const rt::Value& request_body);

}  // namespace ornil::fakes
