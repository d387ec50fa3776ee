// Whole tasks and messages in the stream.
#include "ornil_agents/utils/a2a_connector/exchange.hpp"

#include <string>
#include <unordered_set>
#include <vector>

#include "ornil_agents/utils/metadata_builders.hpp"
#include "platform/a2a/server/task_updater.hpp"
#include "platform/a2a/utils/parts.hpp"
#include "runtime/time/datetime.hpp"

namespace ornil_agents::utils::a2a_connector {

namespace {

// A newline goes before each text but the first, so nothing trails: {"a", "b"} gives "a\nb", and
// an empty list gives "".
std::string join_lines(const std::vector<std::string>& texts) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += "\n";
    out += texts[i];
  }
  return out;
}

std::string utc_now_text() { return rt::isoformat(rt::utc_now()); }

// The artifacts' texts; only without them, the status message's.
std::vector<std::string> task_texts(const a2a::Task& task) {
  std::vector<std::string> texts;
  if (task.artifacts)
    for (const a2a::Artifact& artifact : *task.artifacts)
      for (std::string& text : a2a::get_text_parts(artifact.parts)) texts.push_back(std::move(text));
  // The test is on the collected texts, not on the artifact list, so a task whose artifacts hold
  // no text parts still falls back to its status message.
  if (texts.empty() && task.status.message) texts = a2a::get_text_parts(task.status.message->parts);
  return texts;
}

rt::List task_artifact_infos(const a2a::Task& task) {
  rt::List out;
  if (!task.artifacts) return out;
  for (const a2a::Artifact& artifact : *task.artifacts) {
    ArtifactInfo info;
    info.artifact_id = artifact.artifact_id;
    info.name = artifact.name;
    info.description = artifact.description;
    // Just the number of parts is recorded; their content stays out of the info record.
    info.parts = static_cast<std::int64_t>(artifact.parts.size());
    out.push_back(rt::Value(info.model_dump()));
  }
  return out;
}

// A record that is not a mapping gets a null id, so it goes through the same path as a record
// without one.
rt::Value id_of(const rt::Value& info) {
  return info.is_map() ? info.as_map().get("artifact_id") : rt::Value();
}

}  // namespace

rt::List merge_artifacts_by_id(const rt::List& first, const rt::List& more) {
  // A remote task may list any number of artifacts: ids are looked up by hash, not by a scan of
  // those kept. Ids are texts; a record without one (null) is known once it has been kept.
  std::unordered_set<std::string> known_ids;
  std::vector<rt::Value> known_other;  // ids that are no text: few, compared one by one
  // Remembers the id and returns true only the first time it is seen.
  const auto insert = [&](const rt::Value& id) {
    if (id.is_text()) return known_ids.insert(id.as_text()).second;
    for (const rt::Value& known : known_other)
      if (known == id) return false;
    known_other.push_back(id);
    return true;
  };
  rt::List out = first;
  // Seeds the known ids and ignores the answers, so duplicates already inside `first` are kept as
  // they are.
  for (const rt::Value& known : out) insert(id_of(known));
  // Ids are remembered as candidates are taken, so repeats within `more` are dropped too: ids [a]
  // and [a, b, b] give [a, b], with the record from `first` kept for a.
  for (const rt::Value& candidate : more)
    if (insert(id_of(candidate))) out.push_back(candidate);
  return out;
}

std::optional<rt::Map> handle_task(const a2a::Task& task, ExchangeState& state) {
  const a2a::TaskState task_state = task.status.state;
  const bool final = a2a::is_terminal(task_state);
  const std::vector<std::string> texts = task_texts(task);
  if (final) {
    // Set before the failure branch returns, so that a failed task marks the exchange as ended
    // just as a successful one does.
    state.response_terminal = true;
    if (is_failure_state(task_state)) return remote_failure_response(task_state, texts);
  }
  const bool has_artifacts = task.artifacts && !task.artifacts->empty();
  // An unfinished task with nothing to show yields no response, while a final one is answered even
  // when empty. Artifacts without text are enough for a response, whose content is then "" until
  // the task is final.
  if (texts.empty() && !has_artifacts && !final) return std::nullopt;
  std::string content = final ? final_content(texts) : join_lines(texts);
  // Artifacts already listed in the state come first and win over records of the task with the
  // same id. The merged list goes into this response and is not written back here.
  rt::List artifacts = merge_artifacts_by_id(state.listed_artifact_infos(), task_artifact_infos(task));

  rt::Map out;
  out.set("status", "success");
  out.set("task_state", std::string(rt::to_string(task_state)));
  // Copied rather than moved, because create_metadata below still reads the content.
  out.set("content", content);
  out.set("task_id", task.id);
  out.set("context_id", task.context_id);
  out.set("final", final);
  out.set("timestamp", utc_now_text());
  out.set("metadata", create_metadata(content, rt::to_value(Status::RUNNING), final));
  if (!artifacts.empty()) out.set("artifacts", std::move(artifacts));
  return out;
}

// A bare message carries no task state, so it is reported as "working" and not final, and no
// exchange state is touched.
std::optional<rt::Map> handle_message(const a2a::Message& message) {
  if (message.parts.empty()) return std::nullopt;
  const std::vector<std::string> texts = a2a::get_text_parts(message.parts);
  // A message made up of non-text parts alone yields no response.
  if (texts.empty()) return std::nullopt;
  std::string content = join_lines(texts);
  rt::Map out;
  out.set("status", "success");
  out.set("task_state", "working");
  out.set("content", content);
  // A missing id is set as null instead of being left out, so readers find both id keys in each
  // response.
  out.set("task_id", message.task_id ? rt::Value(*message.task_id) : rt::Value());
  out.set("context_id", message.context_id ? rt::Value(*message.context_id) : rt::Value());
  out.set("final", false);
  out.set("timestamp", utc_now_text());
  out.set("metadata", create_metadata(content));
  return out;
}

}  // namespace ornil_agents::utils::a2a_connector
