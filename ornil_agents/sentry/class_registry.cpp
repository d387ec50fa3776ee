/*
 * Keeps a process-wide table of class descriptions and answers which public operations a class
 * has, inherited ones included. The table is filled on first use with the library's own classes
 * and extended by register_class. The public functions take registry_mutex and then call the
 * helpers, which take no lock themselves. get_all_methods orders a class and its ancestors with
 * method_order, lets the first definition of a name win, and only then filters.
 */
#include "ornil_agents/sentry/class_registry.hpp"

#include <algorithm>
#include <map>
#include <mutex>

#include "ornil_agents/agent/class_members.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::sentry {

namespace rt = ornil::rt;

namespace {

// Guards the table behind classes(). It is not recursive, so find and method_order must not lock
// it: their callers already hold it.
std::mutex registry_mutex;

using ClassTable = std::map<std::string, ClassInfo, std::less<>>;

// The library's agent classes are there from the start, as a class is once its package is loaded.
ClassTable& classes() {
  static ClassTable table = [] {
    ClassTable known;
    for (ClassInfo& info : agent::library_agent_classes()) {
      // The key is a copy of its own, so moving info into the table cannot empty it.
      std::string name = info.name;
      known.insert_or_assign(std::move(name), std::move(info));
    }
    return known;
  }();
  return table;
}

const ClassInfo& find(std::string_view name) {
  auto it = classes().find(name);
  if (it == classes().end()) throw rt::KeyError(std::string(name));
  return it->second;
}

// C3 linearisation, the order in which a class and its bases are searched for a member.
std::vector<std::string> method_order(std::string_view name) {
  // If D has bases B and C, which both derive from A, the sequences are [B, A], [C, A] and [B, C].
  // B is taken first, then C, because A still stands behind C in [C, A]; the result is D, B, C, A.
  const ClassInfo& info = find(name);
  std::vector<std::vector<std::string>> sequences;
  for (const auto& base : info.bases) sequences.push_back(method_order(base));
  sequences.push_back(info.bases);
  std::vector<std::string> order{info.name};
  while (true) {
    std::erase_if(sequences, [](const auto& s) { return s.empty(); });
    if (sequences.empty()) return order;
    const std::string* head = nullptr;
    for (const auto& candidate : sequences) {
      // A candidate that still follows another class in some sequence has to wait, or a base would
      // come ahead of a class derived from it.
      bool in_tail = std::any_of(sequences.begin(), sequences.end(), [&](const auto& s) {
        return std::find(s.begin() + 1, s.end(), candidate.front()) != s.end();
      });
      if (!in_tail) {
        head = &candidate.front();
        break;
      }
    }
    if (!head) throw rt::TypeError("Cannot create a consistent method resolution order for " + info.name);
    // Copied, because head points into a sequence whose first element is erased below.
    std::string chosen = *head;
    order.push_back(chosen);
    for (auto& s : sequences)
      if (!s.empty() && s.front() == chosen) s.erase(s.begin());
  }
}

bool is_operation(MemberKind kind) {
  return kind == MemberKind::Operation || kind == MemberKind::AsyncOperation ||
         kind == MemberKind::StaticOperation || kind == MemberKind::ClassOperation;
}

}  // namespace

void register_class(ClassInfo info) {
  std::lock_guard lock(registry_mutex);
  // Called only for its KeyError; a class refused here leaves the table's entries as they were.
  for (const auto& base : info.bases) find(base);
  std::string name = info.name;
  classes().insert_or_assign(std::move(name), std::move(info));
}

bool is_registered(std::string_view name) {
  std::lock_guard lock(registry_mutex);
  return classes().find(name) != classes().end();
}

std::vector<Operation> get_all_methods(std::string_view class_name) {
  std::lock_guard lock(registry_mutex);
  std::map<std::string, Operation> members;  // sorted by name, first definition in the order wins
  for (const auto& owner : method_order(class_name)) {
    // Members of every kind take part, so a property or data member of a derived class hides an
    // inherited operation of the same name, and the filter below then drops that name.
    for (const auto& member : find(owner).members)
      members.try_emplace(member.name, Operation{owner, member.name, member.kind});
  }
  std::vector<Operation> out;
  for (const auto& [name, op] : members)
    if (!name.starts_with("_") && is_operation(op.kind)) out.push_back(op);
  return out;
}

}  // namespace ornil_agents::sentry
