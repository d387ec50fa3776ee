/*
 * Sends one request after another to a single endpoint until its pages are used up, then shapes
 * the outcome as one mapping. execute_endpoint picks one of two paging loops; the loop gathers
 * rows from the "data" of the responses and hands back the last response together with those rows,
 * from which _format_response builds the result. The helpers throw as soon as a value has the
 * wrong shape, because the catch in execute_endpoint turns their errors into an error result.
 * Paging state lives in locals, so calls share only the platform client.
 */
#include "ornil_agents/tools/tarvo_connector.hpp"

#include <vector>

#include "runtime/log/logging.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::tools {

namespace rt = ornil::rt;

namespace {

// A plain logger of the logging facility, not one of the logger manager.
rt::logging::Logger& tarvo_connector_logger() {
  // The static reference makes the lookup happen once, on first use.
  static rt::logging::Logger& instance = rt::logging::get_logger("ornil_agents.tools.tarvo_connector");
  return instance;
}

// Returns a reference borrowed from the value passed in, so that value must stay alive while the
// reference is used. The text in what opens the error message, as in "The input must be a mapping,
// got ...".
const rt::Map& as_mapping(const rt::Value& value, const char* what) {
  if (!value.is_map())
    throw rt::TypeError(std::string(what) + " must be a mapping, got " + value.type_name());
  return value.as_map();
}

// One request's response, which must be a mapping.
rt::Value fetch(tarvo_connectors::TarvoConnector& tarvo, const std::string& action,
                const std::string& endpoint, int max_attempts, const rt::Value& input) {
  rt::Value response = tarvo.execute(action, endpoint, max_attempts, input).first;
  // Called for its check alone; the loops read the response by key and rely on it being a mapping.
  as_mapping(response, "The platform's response");
  return response;
}

// The response's "meta", an empty mapping when it has none or a false one.
rt::Map meta_of(const rt::Value& response) {
  rt::Value meta = response.get("meta");
  if (!meta.truthy()) return {};
  // A "meta" that is truthy but no mapping, such as a non-zero number, throws instead of counting
  // as absent.
  return as_mapping(meta, "The response's \"meta\"");
}

// Appends a page's rows: a list's items, or a single object as one row.
void take_rows(rt::List& rows, const rt::Value& data) {
  if (data.is_list()) {
    for (const rt::Value& row : data.as_list()) rows.push_back(row);
  } else if (data.is_map()) {
    rows.push_back(data);
  } else {
    // Reached by truthy data of another kind, such as a string; both loops return on falsy data
    // before calling this.
    throw rt::TypeError("The items of a '" + data.type_name() + "' under \"data\" cannot be taken");
  }
}

// The next request's input: a copy of this one with the paging key set.
rt::Value with_key(const rt::Value& input, const char* key, rt::Value value) {
  // The first input handed in is the caller's own, so the key is set on a copy.
  rt::Value next = input.copy();
  next.as_map().set(key, std::move(value));
  return next;
}

// Adds one and keeps the kind of number: 2 gives 3, 1.5 gives 2.5. A page given as text is not
// parsed but throws, and only once a further page is needed, after the first request has
// succeeded.
rt::Value next_page(const rt::Value& page) {
  if (page.is_int() || page.is_bool()) return rt::Value(page.as_int() + 1);
  if (page.is_double()) return rt::Value(page.as_double() + 1);
  throw rt::TypeError("unsupported operand type(s) for +: '" + page.type_name() + "' and 'int'");
}

void warn_page_limit(const std::string& endpoint) {
  tarvo_connector_logger().warning("Stopped paging %s after %s requests; the rows so far are returned",
                                   endpoint, MAX_PAGES);
}

}  // namespace

TARVOConnector::TARVOConnector(const std::optional<std::string>& api_base_url,
                               const std::optional<std::string>& api_key) {
  // Each optional is tested for a value before empty() reads it, and the construction below
  // dereferences both.
  if (!api_base_url || api_base_url->empty() || !api_key || api_key->empty())
    throw rt::ValueError("TARVO_API_BASE_URL and TARVO_API_KEY must be provided");
  tarvo = std::make_shared<tarvo_connectors::TarvoConnector>(*api_base_url, *api_key);
}

// Follows the "forwards_cursor" of each response into the next request. If the first response has
// has_next true and cursor "a", the second request carries "cursor": "a"; if its response has
// has_next false, that response is returned with the rows of both pages. The input must already be
// known to be a mapping.
TARVOConnector::Fetched TARVOConnector::_fetch_with_cursor_pagination(const std::string& action,
                                                                      const std::string& endpoint,
                                                                      const rt::Value& input_,
                                                                      int max_attempts) {
  rt::List rows;
  rt::Value input = input_;
  // A platform that sends a cursor again would be paged for ever.
  std::vector<rt::Value> cursors;
  // The caller's starting cursor counts as seen, so a platform that answers with the same one is
  // stopped after the first request.
  if (const rt::Value* given = input_.find("cursor")) cursors.push_back(*given);
  for (int request = 1;; ++request) {
    rt::Value response = fetch(*tarvo, action, endpoint, max_attempts, input);
    const rt::Value data = response.get("data");
    // Absent or empty data ends the paging before "meta" is read, even if has_next is true there;
    // rows of earlier pages are kept.
    if (!data.truthy()) return {response, rows};
    take_rows(rows, data);
    const rt::Map meta = meta_of(response);
    if (meta.empty() || !meta.get("has_next").truthy()) return {response, rows};
    const rt::Value* cursor = meta.find("forwards_cursor");
    if (!cursor) return {response, rows};
    // Compares with all earlier cursors, not just the last: for the sequence a, b, a paging stops
    // at the third response.
    for (const rt::Value& seen : cursors) {
      if (seen == *cursor) {
        tarvo_connector_logger().warning(
            "Stopped paging %s: the platform sent a cursor it had sent before; the rows so far are returned",
            endpoint);
        return {response, rows};
      }
    }
    // Tested only once another page is known to exist, so a fetch that ends by itself on request
    // MAX_PAGES logs no warning.
    if (request == MAX_PAGES) {
      warn_page_limit(endpoint);
      return {response, rows};
    }
    // The pointer leads into meta, which ends with this iteration, so the cursor is copied out
    // here and into the next input.
    cursors.push_back(*cursor);
    input = with_key(input, "cursor", *cursor);
  }
}

TARVOConnector::Fetched TARVOConnector::_fetch_with_page_pagination(const std::string& action,
                                                                    const std::string& endpoint,
                                                                    const rt::Value& input_,
                                                                    int max_attempts) {
  rt::List rows;
  rt::Value input = input_;
  // The default of 1 serves only for counting: without a "page" the first request goes out as
  // given and the second carries page 2. A given page 5 is followed by 6.
  rt::Value page = as_mapping(input_, "The input").get("page", 1);
  for (int request = 1;; ++request) {
    rt::Value response = fetch(*tarvo, action, endpoint, max_attempts, input);
    const rt::Value data = response.get("data");
    if (!data.truthy()) return {response, rows};
    take_rows(rows, data);
    const rt::Map meta = meta_of(response);
    if (meta.empty() || !meta.get("has_next").truthy()) return {response, rows};
    if (request == MAX_PAGES) {
      warn_page_limit(endpoint);
      return {response, rows};
    }
    page = next_page(page);
    input = with_key(input, "page", page);
  }
}

rt::Value TARVOConnector::_format_response(const rt::Value& response, const rt::List& all_data) {
  // The loops can return on empty data without having read "meta", so one of the wrong type may
  // first throw here, still inside the try of execute_endpoint.
  const rt::Map meta = meta_of(response);
  rt::Value result = rt::make_map();
  rt::Map& out = result.as_map();
  out.set("0", response.get("0", rt::make_map()));
  if (!meta.empty()) {
    // With a non-empty meta, a single object {"id": 1} comes out as the list [{"id": 1}], because
    // take_rows made it a row.
    out.set("data", all_data.empty() ? response.get("data", rt::make_list()) : rt::Value(all_data));
    out.set("meta", response.get("meta"));
  } else {
    // Without meta the response's own "data" passes through in its own shape, so a single object
    // stays an object.
    out.set("data", response.get("data", rt::make_map()));
    out.set("meta", response.get("meta", rt::make_map()));
  }
  return result;
}

rt::Value TARVOConnector::execute_endpoint(const std::string& action, const std::string& endpoint,
                                           const rt::Value& input_, int max_attempts, bool forwards_cursor) {
  tarvo_connector_logger().info("Executing endpoint: %s", endpoint);
  try {
    // Checked before either loop starts, since the cursor loop looks up a key in the input without
    // a check of its own.
    as_mapping(input_, "The input");
    Fetched fetched = forwards_cursor ? _fetch_with_cursor_pagination(action, endpoint, input_, max_attempts)
                                      : _fetch_with_page_pagination(action, endpoint, input_, max_attempts);
    return _format_response(fetched.first, fetched.second);
  } catch (...) {
    const std::string message = rt::error_text(rt::current_ordinary_error());
    tarvo_connector_logger().error("Error fetching data from %s: %s", endpoint, message);
    // Has the keys of a good result, so callers can read "data" either way; the "error" key marks
    // the failure.
    return rt::make_map(
        {{"0", rt::make_map()}, {"data", rt::make_list()}, {"meta", rt::make_map()}, {"error", message}});
  }
}

}  // namespace ornil_agents::tools
