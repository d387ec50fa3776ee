#include "examples/demo/task_printer.hpp"

#include <variant>
#include <vector>

#include "runtime/text/terminal_text.hpp"

namespace demo {

namespace rt = ornil::rt;
namespace a2a = ornil::a2a;

namespace {

std::string text_of(const std::vector<a2a::Part>& parts) {
  std::string out;
  for (const a2a::Part& part : parts)
    if (const auto* text = std::get_if<a2a::TextPart>(&part.root)) out += text->text;
  return out;
}

std::string status_line(const a2a::TaskStatus& status) {
  std::string out = "[" + std::string(rt::to_string(status.state)) + "]";
  if (status.message)
    if (std::string text = text_of(status.message->parts); !text.empty()) out += " " + text;
  return out;
}

// Whether an artifact is the agent's answer (streamed, or sent whole at the end), not a tool's.
bool is_answer(const a2a::Artifact& artifact) {
  const std::string name = artifact.name.value_or("");
  return name == "streaming_response" || name == "final_response";
}

}  // namespace

void TaskPrinter::print(const a2a::SendStreamingMessageResponse& reply) {
  if (const auto* error = std::get_if<a2a::JsonRpcErrorResponse>(&reply)) {
    line("[error] " + error->error.message);
    return;
  }
  const a2a::Event& event = std::get<a2a::Event>(reply);
  if (const auto* status = std::get_if<a2a::TaskStatusUpdateEvent>(&event)) {
    line(status_line(status->status));
    last_state_ = status->status.state;
  } else if (const auto* update = std::get_if<a2a::TaskArtifactUpdateEvent>(&event)) {
    const std::string text = text_of(update->artifact.parts);
    if (is_answer(update->artifact))
      answer_chunk(*update, text);
    else
      line("[artifact " + rt::terminal_line(update->artifact.name.value_or("")) + "] " + text);
  } else if (const auto* task = std::get_if<a2a::Task>(&event)) {
    line(status_line(task->status));
    last_state_ = task->status.state;
  } else if (const auto* message = std::get_if<a2a::Message>(&event)) {
    line("[message] " + text_of(message->parts));
  }
}

void TaskPrinter::AnswerDigest::add(std::string_view bytes) {
  size += bytes.size();
  for (const char byte : bytes) hash = (hash ^ static_cast<unsigned char>(byte)) * 0x100000001b3ULL;
}

void TaskPrinter::answer_chunk(const a2a::TaskArtifactUpdateEvent& update, const std::string& text) {
  const bool append = update.append.value_or(false);
  AnswerDigest chunk;
  chunk.add(text);
  // The streamed answer sent again whole: as a new artifact, or as the closing chunk.
  if (answer_.size != 0 && chunk == answer_ && (!append || update.last_chunk.value_or(false))) return;
  if (!append) {
    finish();
    answer_ = AnswerDigest{};
  }
  if (text.empty()) return;
  // The answer's first line starts where the printer's own lines do; one that opens like them
  // ("[completed] ...") is set apart as its later lines are.
  if (!answer_open_ && text.front() == '[') out_ << rt::TERMINAL_QUOTE;
  out_ << rt::terminal_block(text) << std::flush;
  answer_.add(text);
  answer_open_ = true;
}

void TaskPrinter::line(const std::string& text) {
  finish();
  out_ << rt::terminal_block(text) << std::endl;
}

void TaskPrinter::finish() {
  if (!answer_open_) return;
  out_ << std::endl;
  answer_open_ = false;
}

}  // namespace demo
