/*
 * Keeps memories in a list and answers HTTP requests to add, search, list, read and delete them. A
 * request goes from the routes to handle(), which logs it, settles a wrong key or a queued fault,
 * and otherwise leaves it to answer(), which picks the operation. Searches and listings run the
 * memories through mutually recursive filter functions, which throw BadFilter for a filter they
 * refuse; answer() turns that into a 400. One mutex guards the memories, key, result shape and
 * faults. It is not recursive, so store() and the operations answer() calls rely on the lock being
 * held already.
 */
#include "tests/fakes/fake_memory_server.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

#include "runtime/text/uuid.hpp"
#include "runtime/time/datetime.hpp"
#include "runtime/value/json.hpp"

namespace ornil::fakes {

namespace asio = boost::asio;

namespace {

// A filter the service refuses (400).
struct BadFilter {
  // Sent to the client as the "detail" of the 400.
  std::string message;
};

std::string text_of(const rt::Value& value) { return value.is_text() ? value.as_text() : value.str(); }

// The stamp must meet every bound given, and empty bounds hold. Texts are compared character by
// character, so "2024-03-01T09:00:00+00:00" is greater than its own prefix "2024-03-01": "gte" and
// "gt" hold for that bound, "lte" and "lt" do not. Offsets are not converted, so the order is that
// of time only among stamps written in one format and offset.
bool compare_dates(const rt::Value& bounds, const rt::Value& stamp) {
  if (!bounds.is_map()) throw BadFilter{"date bounds must be an object"};
  const std::string at = text_of(stamp);
  for (const auto& [op, bound] : bounds.as_map()) {
    const std::string limit = text_of(bound);
    bool holds;
    if (op == "gte")
      holds = at >= limit;
    else if (op == "gt")
      holds = at > limit;
    else if (op == "lte")
      holds = at <= limit;
    else if (op == "lt")
      holds = at < limit;
    else
      throw BadFilter{"Unknown date operator: " + op};
    if (!holds) return false;
  }
  return true;
}

// Declared ahead because clause_holds() and matches() call each other for nested "AND" and "OR".
bool matches(const rt::Value& filter, const rt::Value& memory);

bool clause_holds(const std::string& field, const rt::Value& condition, const rt::Value& memory) {
  if (field == "AND" || field == "OR") {
    if (!condition.is_list()) throw BadFilter{field + " must be a list"};
    const auto& clauses = condition.as_list();
    // An empty "AND" list holds and an empty "OR" list does not, as all_of and any_of define it.
    if (field == "AND")
      return std::all_of(clauses.begin(), clauses.end(),
                         [&](const rt::Value& c) { return matches(c, memory); });
    return std::any_of(clauses.begin(), clauses.end(),
                       [&](const rt::Value& c) { return matches(c, memory); });
  }
  if (field == "user_id") return memory.get("user_id") == condition;
  if (field == "created_at" || field == "updated_at") return compare_dates(condition, memory.get(field));
  if (field == "categories") {
    const rt::Value wanted = condition.get("in");
    if (!condition.is_map() || !wanted.is_list()) throw BadFilter{"categories takes {\"in\": [...]}"};
    const rt::Value held = memory.get("categories");
    if (!held.is_list()) return false;
    // One category in common is enough; the wanted list need not be covered.
    for (const auto& category : held.as_list())
      for (const auto& w : wanted.as_list())
        if (category == w) return true;
    return false;
  }
  if (field == "metadata") {
    if (!condition.is_map()) throw BadFilter{"metadata must be an object"};
    const rt::Value held = memory.get("metadata");
    // Only the pairs the filter names are compared. Further metadata of the memory does not
    // matter, and an empty object matches any metadata.
    for (const auto& [key, value] : condition.as_map()) {
      const rt::Value* found = held.find(key);
      if (!found || !(*found == value)) return false;
    }
    return true;
  }
  throw BadFilter{"Unknown filter field: " + field};
}

// The fields of one filter object are joined as if by "AND", and an object without fields holds.
bool matches(const rt::Value& filter, const rt::Value& memory) {
  if (!filter.is_map()) throw BadFilter{"a filter must be an object"};
  for (const auto& [field, condition] : filter.as_map())
    if (!clause_holds(field, condition, memory)) return false;
  return true;
}

// Looks at the top level and one level into "AND". A user_id inside an "OR", or inside an "AND"
// nested in another, does not count, and its value is not looked at here.
bool names_user(const rt::Value& filter) {
  if (filter.contains("user_id")) return true;
  const rt::Value clauses = filter.get("AND");
  if (!clauses.is_list()) return false;
  return std::any_of(clauses.as_list().begin(), clauses.as_list().end(),
                     [](const rt::Value& c) { return c.contains("user_id"); });
}

// The distinct runs of letters and digits, in lower case: "What's my name?" gives "what", "s",
// "my" and "name".
std::set<std::string> words(const std::string& text) {
  std::set<std::string> out;
  std::string word;
  // The added space ends the last word, which would otherwise never be inserted.
  for (char c : text + " ") {
    // The cast is needed because isalnum() and tolower() are undefined for negative char values,
    // which bytes outside ASCII may have.
    if (std::isalnum(static_cast<unsigned char>(c))) {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (!word.empty()) {
      out.insert(word);
      word.clear();
    }
  }
  return out;
}

// The memories of `all` that the filter lets through; BadFilter for a filter the service refuses.
rt::List filtered(const rt::List& all, const rt::Value& filter) {
  if (!filter.is_map() || !names_user(filter)) throw BadFilter{"Filters must name a user_id"};
  rt::List out;
  // Hits are deep copies, so search() can add a "score" to them without changing what is stored.
  for (const auto& memory : all)
    if (matches(filter, memory)) out.push_back(memory.deep_copy());
  return out;
}

}  // namespace

FakeMemoryServer::FakeMemoryServer(asio::any_io_executor executor, rt::HttpServerOptions options)
    : host_(options.host), server_(std::move(executor), options) {
  // One handler serves all five routes, and answer() tells them apart again by method and path. It
  // captures this, so the object must stay where it is while the server runs.
  auto handler = [this](const rt::HttpServerRequest& request, rt::ResponseWriter& writer) {
    return handle(request, writer);
  };
  server_.route_stream("POST", "/v1/memories/", handler);
  server_.route_stream("POST", "/v2/memories/search/", handler);
  server_.route_stream("POST", "/v2/memories/", handler);
  server_.route_stream("GET", "/v1/memories/{id}/", handler);
  server_.route_stream("DELETE", "/v1/memories/{id}/", handler);
}

std::uint16_t FakeMemoryServer::start() { return server_.start(); }

void FakeMemoryServer::require_api_key(std::string key) {
  std::lock_guard lock(mutex_);
  api_key_ = std::move(key);
}

rt::Value FakeMemoryServer::seed(rt::Map memory) {
  std::lock_guard lock(mutex_);
  return store(std::move(memory));
}

void FakeMemoryServer::seed_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw rt::ValueError("cannot read the seed file " + path);
  std::ostringstream text;
  text << in.rdbuf();
  const rt::Value memories = rt::parse_json(text.str());
  if (!memories.is_list()) throw rt::ValueError("the seed file " + path + " holds no list of memories");
  // All entries are checked before the first is stored, so a bad one late in the file leaves the
  // store as it was.
  for (const rt::Value& memory : memories.as_list())
    if (!memory.is_map()) throw rt::ValueError("the seed file " + path + " holds a memory that is no object");
  // Held over the whole loop, so no request sees a half-loaded file.
  std::lock_guard lock(mutex_);
  for (const rt::Value& memory : memories.as_list()) store(memory.as_map());
}

// Defaults are laid down first and the given fields set over them, so a caller may also fix "id"
// or add fields of its own.
rt::Value FakeMemoryServer::store(rt::Map memory) {
  const std::string now = rt::isoformat(rt::utc_now());
  rt::Map stored{{"id", rt::Uuid::random4().str()},
                 {"memory", ""},
                 {"user_id", "default"},
                 {"created_at", now},
                 {"updated_at", now},
                 {"metadata", rt::make_map()},
                 {"categories", rt::make_list()}};
  for (auto& [key, value] : memory) stored.set(key, value);
  // A memory given only "created_at" of 2024-03-01 counts as last updated then, not now.
  if (!memory.contains("updated_at")) stored.set("updated_at", stored.get("created_at"));
  rt::Value value(std::move(stored));
  memories_.push_back(value);
  // The caller gets its own copy, so changing it does not reach the stored memory.
  return value.deep_copy();
}

rt::Value FakeMemoryServer::memories() const {
  std::lock_guard lock(mutex_);
  return rt::Value(memories_).deep_copy();
}

void FakeMemoryServer::set_result_shape(MemoryResultShape shape) {
  std::lock_guard lock(mutex_);
  shape_ = shape;
}

void FakeMemoryServer::push_fault(ServiceFault fault) {
  std::lock_guard lock(mutex_);
  faults_.push_back(std::move(fault));
}

ServiceFault FakeMemoryServer::wrap(rt::List hits) const {
  if (shape_ == MemoryResultShape::List) return ServiceFault::json(rt::Value(std::move(hits)));
  return ServiceFault::json(rt::make_map({{"results", rt::Value(std::move(hits))}}));
}

ServiceFault FakeMemoryServer::add(const rt::Value& body) {
  const rt::Value messages = body.get("messages");
  const rt::Value user = body.get("user_id");
  if (!messages.is_list() || !user.is_text() || user.as_text().empty())
    return ServiceFault::json(rt::make_map({{"detail", "messages and user_id are required"}}), 400);
  rt::List events;
  for (const auto& message : messages.as_list()) {
    // Messages of other roles are passed over. A list with no "user" message is still a success,
    // with empty "results".
    if (message.get("role") != rt::Value("user")) continue;
    rt::Map memory{{"memory", message.get("content")}, {"user_id", user}};
    // Copied for each message, so that memories from one request do not share one metadata object.
    if (rt::Value metadata = body.get("metadata"); metadata.is_map())
      memory.set("metadata", metadata.deep_copy());
    rt::Value stored = store(std::move(memory));
    events.push_back(
        rt::make_map({{"id", stored.get("id")}, {"memory", stored.get("memory")}, {"event", "ADD"}}));
  }
  return ServiceFault::json(rt::make_map({{"results", rt::Value(std::move(events))}}));
}

ServiceFault FakeMemoryServer::search(const rt::Value& body) const {
  const rt::Value top_k = body.get("top_k", 10);
  if (!top_k.is_int()) return ServiceFault::json(rt::make_map({{"detail", "top_k must be an integer"}}), 400);
  // Each word counts once, however often the query repeats it.
  const std::set<std::string> query = words(text_of(body.get("query", "")));
  rt::List candidates = filtered(memories_, body.get("filters"));
  std::vector<std::pair<size_t, rt::Value>> ranked;
  for (auto& memory : candidates) {
    size_t shared = 0;
    // Counts the memory's distinct words that are in the query, with no stemming. For the query
    // "window seat please", "Prefers window seats" shares only "window", so its score is 1/3.
    for (const auto& word : words(text_of(memory.get("memory")))) shared += query.count(word);
    // This also means that a query without words finds nothing.
    if (shared == 0) continue;
    memory.as_map().set("score",
                        static_cast<double>(shared) / static_cast<double>(std::max<size_t>(query.size(), 1)));
    ranked.emplace_back(shared, memory);
  }
  // The stable sort keeps memories with equal counts in stored order.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  rt::List hits;
  for (const auto& [shared, memory] : ranked) {
    // Checked before each hit is added, so a top_k of 0 or less gives an empty result.
    if (static_cast<std::int64_t>(hits.size()) >= top_k.as_int()) break;
    hits.push_back(memory);
  }
  return wrap(std::move(hits));
}

ServiceFault FakeMemoryServer::list(const rt::HttpServerRequest& request, const rt::Value& body) const {
  std::int64_t page = 1;
  std::int64_t page_size = 100;
  // The page comes from the query string and the filter from the body. std::stoll throws for text
  // that does not begin with a number and for one out of range; both become a 400.
  try {
    if (auto given = request.query_param("page")) page = std::stoll(*given);
    if (auto given = request.query_param("page_size")) page_size = std::stoll(*given);
  } catch (const std::exception&) {
    return ServiceFault::json(rt::make_map({{"detail", "page and page_size must be integers"}}), 400);
  }
  if (page < 1 || page_size < 1)
    return ServiceFault::json(rt::make_map({{"detail", "page and page_size must be >= 1"}}), 400);
  rt::List all = filtered(memories_, body.get("filters"));
  rt::List hits;
  // Pages count from 1: page 2 with a page_size of 100 covers indexes 100 to 199. A page past the
  // end is empty, not an error.
  for (std::int64_t i = (page - 1) * page_size;
       i < static_cast<std::int64_t>(all.size()) && i < page * page_size; ++i)
    hits.push_back(all[static_cast<size_t>(i)]);
  return wrap(std::move(hits));
}

ServiceFault FakeMemoryServer::answer(const rt::HttpServerRequest& request, const rt::Value& body) {
  std::lock_guard lock(mutex_);
  try {
    if (request.method == "POST" && request.path == "/v1/memories/") return add(body);
    if (request.path == "/v2/memories/search/") return search(body);
    if (request.path == "/v2/memories/") return list(request, body);
    // What is left are the GET and DELETE routes, which name one memory by its id.
    const std::string& id = request.path_param("id");
    for (auto it = memories_.begin(); it != memories_.end(); ++it) {
      if (it->get("id") != rt::Value(id)) continue;
      if (request.method == "GET") return ServiceFault::json(it->deep_copy());
      memories_.erase(it);
      // Returning at once matters, since erase() has made the iterator invalid.
      return ServiceFault::json(rt::make_map({{"message", "Memory deleted successfully!"}}));
    }
    return ServiceFault::json(rt::make_map({{"detail", "Memory not found"}}), 404);
  } catch (const BadFilter& bad) {
    return ServiceFault::json(rt::make_map({{"detail", bad.message}}), 400);
  }
}

asio::awaitable<void> FakeMemoryServer::handle(const rt::HttpServerRequest& request,
                                               rt::ResponseWriter& writer) {
  // Logged before the key is checked, so refused requests appear in requests() too.
  const rt::Value body = log_.record(request);
  std::optional<ServiceFault> reply;
  {
    // The lock must be released before the co_await: answer() takes the same mutex, and a
    // suspended coroutine would keep it from other threads.
    std::lock_guard lock(mutex_);
    const std::string token = request.headers.get("Authorization").value_or("");
    // The key comes before the faults, so a request with a wrong key leaves the queued fault for
    // the next one.
    if (token != "Token " + api_key_) {
      // Services echo what they were given; a client must keep it out of its errors.
      const std::string given = token.rfind("Token ", 0) == 0 ? token.substr(6) : token;
      reply = ServiceFault::json(rt::make_map({{"detail", "Invalid API key: " + given}}), 401);
    } else if (!faults_.empty()) {
      reply = std::move(faults_.front());
      faults_.pop_front();
    }
  }
  co_await send_service_answer(writer, std::move(reply), "detail", [&] {
    // GET and DELETE requests need no body, so only POST is held to this.
    if (request.method == "POST" && !body.is_map())
      return ServiceFault::json(rt::make_map({{"detail", "The body must be a JSON object"}}), 400);
    return answer(request, body);
  });
}

}  // namespace ornil::fakes
