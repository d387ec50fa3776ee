#include "platform/a2a/server/in_memory_task_store.hpp"

#include "platform/a2a/server/task_text.hpp"
#include "platform/a2a/server/task_updater.hpp"
#include "runtime/log/logging.hpp"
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
  // The snapshot is what a read finds while an ended task's text is written.
  const auto kept = tasks_.try_emplace(task->id).first;
  uncount(kept->second);
  kept->second.stored = task;
  if (!is_terminal(task->status.state)) co_return;
  const std::string id = task->id;
  auto write = [task] { return ended_task_text(*task); };
  std::optional<std::string> text = co_await write_task_text(task, std::move(write));
  // A save or a removal of the same task meanwhile holds: what it did stays.
  const auto found = tasks_.find(id);
  if (found == tasks_.end()) co_return;
  const auto* snapshot = std::get_if<std::shared_ptr<const Task>>(&found->second.stored);
  if (!snapshot || *snapshot != task) co_return;
  // An ended one the writer refuses has no text to weigh: it stays a snapshot counted as its entry.
  std::size_t bytes = id.size() + kEntryBytes;
  if (text) {
    bytes += text->size();
    found->second.stored = std::move(*text);
  }
  count_ended(found, bytes);
}

void InMemoryTaskStore::count_ended(Tasks::iterator entry, std::size_t bytes) {
  entry->second.ended_bytes = bytes;
  ended_bytes_ += bytes;
  entry->second.place_in_order = ended_.insert(ended_.end(), &entry->first);
  let_go_of_the_oldest();
}

void InMemoryTaskStore::uncount(Entry& entry) {
  if (!entry.ended_bytes) return;
  ended_bytes_ -= entry.ended_bytes;
  ended_.erase(entry.place_in_order);
  entry.ended_bytes = 0;
}

void InMemoryTaskStore::forget(Tasks::iterator entry) {
  uncount(entry->second);
  tasks_.erase(entry);
  if (letting_go_ && ended_bytes_ <= options_.max_ended_task_bytes / 2) letting_go_ = false;
}

// Past the bound, the tasks that ended longest ago go, all but the one that ended last.
void InMemoryTaskStore::let_go_of_the_oldest() {
  const std::size_t bound = options_.max_ended_task_bytes;
  if (bound == 0 || ended_bytes_ <= bound || ended_.size() < 2) return;
  if (!letting_go_)
    rt::logging::get_logger("a2a.server")
        .warning(
            "Letting go of the tasks that ended longest ago: the ended tasks take more than "
            "max_ended_task_bytes (%s bytes); a task let go answers as an unknown task",
            std::to_string(bound));
  letting_go_ = true;
  while (ended_bytes_ > bound && ended_.size() > 1) forget(tasks_.find(*ended_.front()));
}

rt::Awaitable<void> InMemoryTaskStore::save(Task task) {
  co_await keep(std::make_shared<const Task>(std::move(task)));
}

rt::Awaitable<std::optional<Task>> InMemoryTaskStore::get(std::string task_id) {
  auto found = tasks_.find(task_id);
  if (found == tasks_.end()) co_return std::nullopt;
  const Stored& stored = found->second.stored;
  if (const auto* text = std::get_if<std::string>(&stored)) co_return read_task_text(*text);
  co_return *std::get<std::shared_ptr<const Task>>(stored);
}

rt::Awaitable<void> InMemoryTaskStore::remove(std::string task_id) {
  if (auto found = tasks_.find(task_id); found != tasks_.end()) forget(found);
  co_return;
}

rt::Awaitable<void> InMemoryTaskStore::save_shared(std::shared_ptr<const Task> task) {
  co_await keep(std::move(task));
}

rt::Awaitable<std::shared_ptr<const Task>> InMemoryTaskStore::get_shared(std::string task_id) {
  auto found = tasks_.find(task_id);
  if (found == tasks_.end()) co_return nullptr;
  const Stored& stored = found->second.stored;
  if (const auto* text = std::get_if<std::string>(&stored))
    co_return std::make_shared<const Task>(read_task_text(*text));
  co_return std::get<std::shared_ptr<const Task>>(stored);
}

}  // namespace ornil::a2a
