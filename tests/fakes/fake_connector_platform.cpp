#include "tests/fakes/fake_connector_platform.hpp"

#include <optional>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace ornil::fakes {

namespace asio = boost::asio;

namespace {

ConnectorFault json_answer(const rt::Value& body, int status = 200) {
  ConnectorFault answer;
  answer.status = status;
  answer.body = wire_json(body);
  return answer;
}

ConnectorFault error_answer(int status, const std::string& message) {
  return json_answer(rt::make_map({{"error", message}}), status);
}

}  // namespace

ConnectorFault ConnectorFault::error(int status, std::string message) {
  ConnectorFault fault;
  fault.status = status;
  fault.message = std::move(message);
  return fault;
}

ConnectorFault ConnectorFault::json(const rt::Value& body) { return json_answer(body); }

ConnectorFault ConnectorFault::raw(std::string body) {
  ConnectorFault fault;
  fault.body = std::move(body);
  return fault;
}

ConnectorFault ConnectorFault::slow(std::chrono::milliseconds delay) {
  ConnectorFault fault;
  fault.status = 0;
  fault.delay = delay;
  return fault;
}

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

void FakeConnectorPlatform::set_modules(std::vector<std::string> modules) {
  std::lock_guard lock(mutex_);
  modules_ = std::move(modules);
}

void FakeConnectorPlatform::add_endpoint(const std::string& app, ConnectorEndpoint endpoint) {
  std::lock_guard lock(mutex_);
  endpoints_[app].push_back(std::move(endpoint));
}

void FakeConnectorPlatform::set_rows(const std::string& app, const std::string& endpoint, rt::List rows,
                                     std::size_t page_size) {
  std::lock_guard lock(mutex_);
  rows_[{app, endpoint}] = Rows{std::move(rows), page_size == 0 ? 1 : page_size};
}

void FakeConnectorPlatform::script(const std::string& app, const std::string& endpoint,
                                   std::vector<rt::Value> answers) {
  std::lock_guard lock(mutex_);
  scripts_[{app, endpoint}] = std::deque<rt::Value>(answers.begin(), answers.end());
}

void FakeConnectorPlatform::push_fault(ConnectorFault fault) {
  std::lock_guard lock(mutex_);
  faults_.push_back(std::move(fault));
}

void FakeConnectorPlatform::fault_on_request(std::size_t n, ConnectorFault fault) {
  std::lock_guard lock(mutex_);
  numbered_faults_[n] = std::move(fault);
}

void FakeConnectorPlatform::clear_requests() {
  std::lock_guard lock(mutex_);
  log_.clear();
  served_ = 0;
}

ConnectorFault FakeConnectorPlatform::page(const Rows& rows, const rt::Value& body) const {
  std::size_t offset = 0;
  if (const rt::Value* page = body.find("page")) {
    if (!page->is_int() || page->as_int() < 1) return error_answer(400, "page must be an integer >= 1");
    offset = static_cast<std::size_t>(page->as_int() - 1) * rows.page_size;
  } else if (const rt::Value* cursor = body.find("cursor")) {
    const std::string text = cursor->is_text() ? cursor->as_text() : "";
    if (text.size() < 2 || text[0] != 'c' || text.find_first_not_of("0123456789", 1) != std::string::npos)
      return error_answer(400, "Unknown cursor");
    offset = std::stoul(text.substr(1));
  }
  rt::List data;
  for (std::size_t i = offset; i < rows.rows.size() && i < offset + rows.page_size; ++i)
    data.push_back(rows.rows[i]);
  const bool has_next = offset + rows.page_size < rows.rows.size();
  rt::Value cursor = has_next ? rt::Value("c" + std::to_string(offset + rows.page_size)) : rt::Value();
  return json_answer(
      rt::make_map({{"0", rt::make_map({{"status", "ok"}})},
                    {"data", rt::Value(std::move(data))},
                    {"meta", rt::make_map({{"has_next", has_next}, {"forwards_cursor", cursor}})}}));
}

ConnectorFault FakeConnectorPlatform::answer(const rt::HttpServerRequest& request, const rt::Value& body) {
  if (request.path == "/modules") {
    rt::List names;
    for (const std::string& name : modules_) names.push_back(rt::Value(name));
    return json_answer(rt::make_map({{"data", rt::Value(std::move(names))}}));
  }
  const std::string& app = request.path_param("app");
  if (request.method == "GET") {
    auto listed = endpoints_.find(app);
    if (listed == endpoints_.end()) return error_answer(404, "Unknown app: " + app);
    rt::List entries;
    for (const ConnectorEndpoint& endpoint : listed->second)
      entries.push_back(rt::make_map({{"name", endpoint.name},
                                      {"description", endpoint.description},
                                      {"input_schema", endpoint.input_schema}}));
    return json_answer(rt::make_map({{"data", rt::Value(std::move(entries))}}));
  }
  if (!body.is_map()) return error_answer(400, "The body must be a JSON object");
  const Key key{app, request.path_param("endpoint")};
  if (auto scripted = scripts_.find(key); scripted != scripts_.end() && !scripted->second.empty()) {
    rt::Value next = scripted->second.front();
    if (scripted->second.size() > 1) scripted->second.pop_front();
    return json_answer(next);
  }
  if (auto rows = rows_.find(key); rows != rows_.end()) return page(rows->second, body);
  return error_answer(404, "Unknown endpoint: " + key.second);
}

asio::awaitable<void> FakeConnectorPlatform::handle(const rt::HttpServerRequest& request,
                                                    rt::ResponseWriter& writer) {
  const rt::Value body = log_.record(request);
  std::optional<ConnectorFault> reply;
  {
    std::lock_guard lock(mutex_);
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
  if (reply && reply->delay.count() > 0) {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, reply->delay);
    boost::system::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  if (!reply || reply->status == 0) {
    std::lock_guard lock(mutex_);
    reply = answer(request, body);
  } else if (reply->body.empty() && reply->status >= 300) {
    reply->body = wire_json(rt::make_map({{"error", reply->message}}));
  }
  rt::Headers headers{{"Content-Type", "application/json"}};
  co_await writer.reply(reply->status, headers, reply->body);
}

}  // namespace ornil::fakes
