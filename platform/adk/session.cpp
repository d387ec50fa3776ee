/*
 * Keeps sessions in a map behind one mutex that covers the map and the events of each session
 * reached through the service. Callers get a shared handle from create_session or get_session and
 * pass it back to append_event and events, which throw ValueError for a null handle.
 */
#include "platform/adk/session.hpp"

#include "runtime/text/uuid.hpp"
#include "runtime/time/clock.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::adk {

rt::Map State::to_dict() const {
  // The delta wins on a shared key: {a: 1, b: 2} with delta {b: 3} gives {a: 1, b: 3}.
  rt::Map merged = value;
  merged.update(delta);
  return merged;
}

SessionPtr InMemorySessionService::create_session(const std::string& app_name, const std::string& user_id,
                                                  const std::string& session_id, const rt::Map& state) {
  const std::string id = session_id.empty() ? rt::Uuid::random4().str() : session_id;
  std::lock_guard lock(mutex_);
  // The subscript inserts a null handle for a new key, which the branch below fills through the
  // reference. The deep copy keeps the session's state apart from nested values the caller still
  // holds.
  SessionPtr& session = sessions_[Key{app_name, user_id, id}];
  if (!session)
    session = std::make_shared<Session>(
        Session{id, app_name, user_id, rt::Value(state).deep_copy().as_map(), {}, rt::clock::time()});
  return session;
}

SessionPtr InMemorySessionService::get_session(const std::string& app_name, const std::string& user_id,
                                               const std::string& session_id) const {
  std::lock_guard lock(mutex_);
  const auto found = sessions_.find(Key{app_name, user_id, session_id});
  return found == sessions_.end() ? nullptr : found->second;
}

void InMemorySessionService::append_event(const SessionPtr& session, Event event) {
  if (!session) throw rt::ValueError("append_event: no session");
  std::lock_guard lock(mutex_);
  // The timestamp has to be read before the event is moved into the list.
  session->last_update_time = event.timestamp;
  session->events.push_back(std::move(event));
}

std::vector<Event> InMemorySessionService::events(const SessionPtr& session) const {
  if (!session) throw rt::ValueError("events: no session");
  std::lock_guard lock(mutex_);
  return session->events;
}

}  // namespace ornil::adk
