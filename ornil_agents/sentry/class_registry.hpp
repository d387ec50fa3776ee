// The public face of the agent classes, so that the telemetry set-up can list their operations
// without depending on the classes themselves. The library's own classes are known from the first
// use of the registry on (agent/class_members.hpp); others register themselves.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ornil_agents::sentry {

enum class MemberKind {
  Operation,       // plain member function
  AsyncOperation,  // returns a task or a stream
  StaticOperation,
  ClassOperation,  // class-level, bound to the class
  Property,
  Data,
  NestedClass,
};

struct ClassMember {
  std::string name;
  MemberKind kind = MemberKind::Operation;
};

struct ClassInfo {
  std::string name;
  std::vector<std::string> bases;    // in declaration order
  std::vector<ClassMember> members;  // its own, constructors and internals included if wanted
};

// One operation as found on a class: its name and the class that defines it.
struct Operation {
  std::string owner;
  std::string name;
  MemberKind kind = MemberKind::Operation;
  std::string qualified_name() const { return owner + "." + name; }
  bool operator==(const Operation&) const = default;
};

// Registers (or replaces) a class by name. Its bases must be registered first: KeyError otherwise.
void register_class(ClassInfo info);
bool is_registered(std::string_view name);

// The class's members, its own and inherited (resolved in the host's method order), sorted by name,
// keeping those that are operations of any kind and whose names do not begin with "_". KeyError
// for a class that is not registered.
std::vector<Operation> get_all_methods(std::string_view class_name);

}  // namespace ornil_agents::sentry
