#include "platform/a2a/server/in_memory_task_store.hpp"

#include "platform/a2a/server/task_text.hpp"
#include "platform/a2a/server/task_updater.hpp"
#include "runtime/value/json.hpp"

namespace ornil::a2a {
namespace {

// The largest buffer kept for writing the next task into.
constexpr std::size_t kKeptBuffer = 64 * 1024;

// The JSON text an ended task is kept as, as a reply carries it; none for one the writer refuses
// (which stays a snapshot). Written into one kept buffer of the thread, then copied at its size.
std::optional<std::string> ended_task_text(const Task& task) {
  static const rt::JsonDumpOptions options = rt::JsonDumpOptions::wire();
  thread_local std::string scratch;
  scratch.clear();
  std::optional<std::string> text;
  try {
    rt::JsonWriter json(options, scratch);
    task.write_json(json, rt::DumpOptions{.exclude_none = true});
    text.emplace(scratch);
  } catch (const rt::ValueError&) {
    // refused: kept as the snapshot
  } catch (const rt::TypeError&) {
    // refused: kept as the snapshot
  }
  if (scratch.capacity() > kKeptBuffer) std::string().swap(scratch);
  return text;
}

Task read_task_text(const std::string& text) {
  // The store's own text reads back whatever its shape: the bound is for what comes off a wire.
  rt::JsonParseOptions own_text = rt::JsonParseOptions::wire();
  own_text.max_memory_ratio = 0;
  return Task::model_validate(rt::parse_json(text, own_text));
}

}  // namespace

rt::Awaitable<void> TaskStore::save_shared(std::shared_ptr<const Task> task) { co_await save(*task); }

rt::Awaitable<std::shared_ptr<const Task>> TaskStore::get_shared(std::string task_id) {
  std::optional<Task> task = co_await get(std::move(task_id));
  if (!task) co_return nullptr;
  co_return std::make_shared<const Task>(std::move(*task));
}

rt::Awaitable<void> InMemoryTaskStore::keep(std::shared_ptr<const Task> task) {
  const std::string id = task->id;
  tasks_.insert_or_assign(id, task);  // what a read finds while an ended task is written
  if (!is_terminal(task->status.state)) co_return;
  auto write = [task] { return ended_task_text(*task); };
  std::optional<std::string> text = co_await write_task_text(task, std::move(write));
  // A save of the same task meanwhile keeps what it saved.
  auto found = tasks_.find(id);
  if (!text || found == tasks_.end()) co_return;
  const auto* kept = std::get_if<std::shared_ptr<const Task>>(&found->second);
  if (kept && *kept == task) found->second = std::move(*text);
}

rt::Awaitable<void> InMemoryTaskStore::save(Task task) {
  co_await keep(std::make_shared<const Task>(std::move(task)));
}

rt::Awaitable<std::optional<Task>> InMemoryTaskStore::get(std::string task_id) {
  auto found = tasks_.find(task_id);
  if (found == tasks_.end()) co_return std::nullopt;
  if (const auto* text = std::get_if<std::string>(&found->second)) co_return read_task_text(*text);
  co_return *std::get<std::shared_ptr<const Task>>(found->second);
}

rt::Awaitable<void> InMemoryTaskStore::remove(std::string task_id) {
  tasks_.erase(task_id);
  co_return;
}

rt::Awaitable<void> InMemoryTaskStore::save_shared(std::shared_ptr<const Task> task) {
  co_await keep(std::move(task));
}

rt::Awaitable<std::shared_ptr<const Task>> InMemoryTaskStore::get_shared(std::string task_id) {
  auto found = tasks_.find(task_id);
  if (found == tasks_.end()) co_return nullptr;
  if (const auto* text = std::get_if<std::string>(&found->second))
    co_return std::make_shared<const Task>(read_task_text(*text));
  co_return std::get<std::shared_ptr<const Task>>(found->second);
}

}  // namespace ornil::a2a
