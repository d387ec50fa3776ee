// Sessions kept in memory: one conversation each, by (application, user, session id), with its
// events and state.
//
// create_session is get-or-create: a session id used again keeps its events, so several runs in
// one session continue one conversation. Nothing removes a session; they live as long as the
// service. The service is shared by runs on several threads (blocking runs bring loops of their
// own), so every access holds its lock, and what it hands out are copies or the session's handle.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/adk/event.hpp"
#include "runtime/value/value.hpp"

namespace ornil::adk {

// A session's state before (`value`) and after (`delta`) a change; to_dict() lays the change over.
struct State {
  rt::Map value;
  rt::Map delta;

  rt::Map to_dict() const;
};

struct Session {
  std::string id;
  std::string app_name;
  std::string user_id;
  rt::Map state;
  std::vector<Event> events;
  double last_update_time = 0;
};

using SessionPtr = std::shared_ptr<Session>;

class InMemorySessionService {
 public:
  // The session of that key, made (with `state`) when there is none yet; an existing one keeps its
  // events and state. A new random id when `session_id` is empty.
  SessionPtr create_session(const std::string& app_name, const std::string& user_id,
                            const std::string& session_id = {}, const rt::Map& state = {});
  // The session, or null.
  SessionPtr get_session(const std::string& app_name, const std::string& user_id,
                         const std::string& session_id) const;
  // Adds the event to the session's history.
  void append_event(const SessionPtr& session, Event event);
  // A copy of the session's events, in order.
  std::vector<Event> events(const SessionPtr& session) const;

 private:
  using Key = std::tuple<std::string, std::string, std::string>;  // application, user, session id

  mutable std::mutex mutex_;
  std::map<Key, SessionPtr> sessions_;
};

}  // namespace ornil::adk
