/*
 * Imitates a connector platform over HTTP: three routes share one handler, which logs the request,
 * numbers it, checks the bearer key and picks a planned fault if one is due. Otherwise answer()
 * chooses by route and then by endpoint among scripted answers, pull requests and paged rows. The
 * setters and the handler share the tables under one mutex, so a test may change them while the
 * server runs. answer(), page() and pull_request() don't lock; their caller must hold the mutex.
 */
#include "tests/fakes/fake_connector_platform.hpp"

#include <optional>

#include "runtime/value/errors.hpp"

namespace ornil::fakes {

namespace asio = boost::asio;

namespace {

ServiceFault error_answer(int status, const std::string& message) {
  return ServiceFault::json(rt::make_map({{"error", message}}), status);
}

}  // namespace

// The host is kept apart because base_url() needs it later. All routes get the same handler, so
// key check, request count and faults apply to listings as well as calls.
FakeConnectorPlatform::FakeConnectorPlatform(asio::any_io_executor executor, rt::HttpServerOptions options)
    : host_(options.host), server_(std::move(executor), options) {
  auto handler = [this](const rt::HttpServerRequest& request, rt::ResponseWriter& writer) {
    return handle(request, writer);
  };
  server_.route_stream("GET", "/modules", handler);
  server_.route_stream("GET", "/apps/{app}/endpoints", handler);
  server_.route_stream("POST", "/apps/{app}/endpoints/{endpoint}", handler);
}

std::uint16_t FakeConnectorPlatform::start() { return server_.start(); }

void FakeConnectorPlatform::require_api_key(std::string key) {
  std::lock_guard lock(mutex_);
  api_key_ = std::move(key);
}

// Feeds the /modules listing alone. It neither creates nor removes endpoints, so the two have to
// be kept in step by the caller.
void FakeConnectorPlatform::set_modules(std::vector<std::string> modules) {
  std::lock_guard lock(mutex_);
  modules_ = std::move(modules);
}

// Appends without looking for the name, so adding an endpoint twice lists it twice. Calls are not
// checked against this listing: an endpoint answers a POST once it has rows or a script.
void FakeConnectorPlatform::add_endpoint(const std::string& app, ConnectorEndpoint endpoint) {
  std::lock_guard lock(mutex_);
  endpoints_[app].push_back(std::move(endpoint));
}

void FakeConnectorPlatform::set_rows(const std::string& app, const std::string& endpoint, rt::List rows,
                                     std::size_t page_size) {
  std::lock_guard lock(mutex_);
  // A page size of 0 becomes 1; with 0 the next cursor would repeat the current offset and a
  // client would never reach the end. Setting rows again replaces the old ones.
  rows_[{app, endpoint}] = Rows{std::move(rows), page_size == 0 ? 1 : page_size};
}

// Replaces any earlier script of the endpoint. An empty list removes its effect, and the endpoint
// falls back to its other sources.
void FakeConnectorPlatform::script(const std::string& app, const std::string& endpoint,
                                   std::vector<rt::Value> answers) {
  std::lock_guard lock(mutex_);
  scripts_[{app, endpoint}] = std::deque<rt::Value>(answers.begin(), answers.end());
}

void FakeConnectorPlatform::add_pull_request(const std::string& owner, const std::string& repo,
                                             rt::Value record) {
  // The number is read before the record is moved into the table, and a bad one throws before the
  // lock is taken or anything changes.
  const rt::Value number = record.get("number");
  if (!number.is_int()) throw rt::ValueError("a pull request's \"number\" must be an integer");
  std::lock_guard lock(mutex_);
  pull_requests_[{owner, repo, number.as_int()}] = std::move(record);
}

void FakeConnectorPlatform::push_fault(ServiceFault fault) {
  std::lock_guard lock(mutex_);
  faults_.push_back(std::move(fault));
}

// Requests count from 1, so 0 never matches. A second fault for the same number replaces the
// first.
void FakeConnectorPlatform::fault_on_request(std::size_t n, ServiceFault fault) {
  std::lock_guard lock(mutex_);
  numbered_faults_[n] = std::move(fault);
}

// Restarts the numbering but keeps pending faults, so a fault still waiting for number 2 then hits
// the second request after this call.
void FakeConnectorPlatform::clear_requests() {
  std::lock_guard lock(mutex_);
  log_.clear();
  served_ = 0;
}

// With three rows and a page size of 2, the first call returns rows 0 and 1 and the cursor "c2",
// since 0 + 2 < 3. The call with "c2" returns row 2 and a null cursor, since 2 + 2 is past the
// end.
ServiceFault FakeConnectorPlatform::page(const Rows& rows, const rt::Value& body) const {
  std::size_t offset = 0;
  // "page" wins when both are sent. Pages start at 1, so page 2 of size 2 begins at offset 2.
  if (const rt::Value* page = body.find("page")) {
    if (!page->is_int() || page->as_int() < 1) return error_answer(400, "page must be an integer >= 1");
    offset = static_cast<std::size_t>(page->as_int() - 1) * rows.page_size;
  } else if (const rt::Value* cursor = body.find("cursor")) {
    const std::string text = cursor->is_text() ? cursor->as_text() : "";
    // Accepts just the form this function hands out: a "c" followed by at least one digit. A
    // cursor that is not text becomes "" and fails here too.
    if (text.size() < 2 || text[0] != 'c' || text.find_first_not_of("0123456789", 1) != std::string::npos)
      return error_answer(400, "Unknown cursor");
    offset = std::stoul(text.substr(1));
  }
  rt::List data;
  // An offset past the end is no error; it gives an empty page without a next one.
  for (std::size_t i = offset; i < rows.rows.size() && i < offset + rows.page_size; ++i)
    data.push_back(rows.rows[i]);
  const bool has_next = offset + rows.page_size < rows.rows.size();
  rt::Value cursor = has_next ? rt::Value("c" + std::to_string(offset + rows.page_size)) : rt::Value();
  return ServiceFault::json(
      rt::make_map({{"0", rt::make_map({{"status", "ok"}})},
                    {"data", rt::Value(std::move(data))},
                    {"meta", rt::make_map({{"has_next", has_next}, {"forwards_cursor", cursor}})}}));
}

ServiceFault FakeConnectorPlatform::pull_request(const rt::Value& body) const {
  const rt::Value owner = body.get("owner");
  const rt::Value repo = body.get("repo");
  const rt::Value number = body.get("pull_number");
  if (!owner.is_text() || !repo.is_text() || !number.is_int())
    return error_answer(400, "get_pull takes owner, repo and an integer pull_number");
  auto found = pull_requests_.find({owner.as_text(), repo.as_text(), number.as_int()});
  if (found == pull_requests_.end()) return error_answer(404, "Not Found");
  // The deep copy keeps the answer independent of the record in the table, which later requests
  // read again.
  return ServiceFault::json(rt::make_map({{"0", rt::make_map({{"status", "ok"}})},
                                          {"data", found->second.deep_copy()},
                                          {"meta", rt::make_map()}}));
}

ServiceFault FakeConnectorPlatform::answer(const rt::HttpServerRequest& request, const rt::Value& body) {
  if (request.path == "/modules") {
    rt::List names;
    for (const std::string& name : modules_) names.push_back(rt::Value(name));
    return ServiceFault::json(rt::make_map({{"data", rt::Value(std::move(names))}}));
  }
  // Read only now, because /modules has no {app} in its path.
  const std::string& app = request.path_param("app");
  if (request.method == "GET") {
    auto listed = endpoints_.find(app);
    if (listed == endpoints_.end()) return error_answer(404, "Unknown app: " + app);
    rt::List entries;
    for (const ConnectorEndpoint& endpoint : listed->second)
      entries.push_back(rt::make_map({{"name", endpoint.name},
                                      {"description", endpoint.description},
                                      {"input_schema", endpoint.input_schema}}));
    return ServiceFault::json(rt::make_map({{"data", rt::Value(std::move(entries))}}));
  }
  if (!body.is_map()) return error_answer(400, "The body must be a JSON object");
  const Key key{app, request.path_param("endpoint")};
  // Takes the front and removes it only while another remains, so answers A and B are served as A,
  // B, B and so on. A script comes before the other sources, so it can also stand in for
  // "get_pull".
  if (auto scripted = scripts_.find(key); scripted != scripts_.end() && !scripted->second.empty()) {
    rt::Value next = scripted->second.front();
    if (scripted->second.size() > 1) scripted->second.pop_front();
    return ServiceFault::json(next);
  }
  // Rows set for this one endpoint are never reached, as the table of pull requests answers first.
  if (key == Key{"github", "get_pull"}) return pull_request(body);
  if (auto rows = rows_.find(key); rows != rows_.end()) return page(rows->second, body);
  // A POST to an unknown app ends here as well.
  return error_answer(404, "Unknown endpoint: " + key.second);
}

asio::awaitable<void> FakeConnectorPlatform::handle(const rt::HttpServerRequest& request,
                                                    rt::ResponseWriter& writer) {
  const rt::Value body = log_.record(request);
  std::optional<ServiceFault> reply;
  {
    std::lock_guard lock(mutex_);
    // Every request is counted, also one with a wrong key. Such a request uses up no queued fault,
    // but a fault numbered for it is passed over.
    const std::size_t number = ++served_;
    const std::string token = request.headers.get("Authorization").value_or("");
    if (token != "Bearer " + api_key_) {
      // Platforms echo what they were given; a client must keep it out of its errors.
      const std::string given = token.rfind("Bearer ", 0) == 0 ? token.substr(7) : token;
      reply = error_answer(401, "Invalid API key: " + given);
    } else if (auto numbered = numbered_faults_.find(number); numbered != numbered_faults_.end()) {
      reply = std::move(numbered->second);
      numbered_faults_.erase(numbered);
    } else if (!faults_.empty()) {
      reply = std::move(faults_.front());
      faults_.pop_front();
    }
  }
  // The lock above is released before this await. The callback takes it again for itself, because
  // answer() reads the tables and may shorten a script.
  co_await send_service_answer(writer, std::move(reply), "error", [&] {
    std::lock_guard lock(mutex_);
    return answer(request, body);
  });
}

}  // namespace ornil::fakes
