-- wrk script for the A2A comparison (bench/run_a2a_bench): JSON-RPC message/send or message/stream
-- of a one-text-part message, a fresh message id on every request, each reply checked for the
-- completed task. Prints its figures as one JSON line.
--   wrk -t2 -c32 -d10s -s bench/a2a_wrk.lua URL -- send|stream
local threads = {}
local next_thread = 1

function setup(thread)
  thread:set("thread_number", next_thread)
  next_thread = next_thread + 1
  table.insert(threads, thread)
end

function init(args)
  local streaming = args[1] == "stream"
  method = streaming and "message/stream" or "message/send"
  headers = {
    ["Content-Type"] = "application/json",
    ["Accept"] = streaming and "text/event-stream" or "application/json",
  }
  sent = 0
  bad = 0
  first_bad = ""
end

function request()
  sent = sent + 1
  local body = '{"jsonrpc":"2.0","id":' .. sent .. ',"method":"' .. method ..
      '","params":{"message":{"kind":"message","role":"user","messageId":"w' .. thread_number .. '-' .. sent ..
      '","parts":[{"kind":"text","text":"hello"}]}}}'
  return wrk.format("POST", nil, headers, body)
end

function response(status, _, body)
  if status ~= 200 or not string.find(body, '"completed"', 1, true) then
    bad = bad + 1
    if first_bad == "" then first_bad = string.sub(tostring(status) .. " " .. body, 1, 200) end
  end
end

function done(summary, latency, _)
  local bad_replies, example = 0, ""
  for _, thread in ipairs(threads) do
    bad_replies = bad_replies + thread:get("bad")
    if example == "" then example = thread:get("first_bad") end
  end
  local e = summary.errors
  local seconds = summary.duration / 1e6
  io.write(string.format(
      '{"requests": %d, "seconds": %.3f, "per_second": %.1f, "p50_ms": %.3f, "p99_ms": %.3f, ' ..
      '"socket_errors": %d, "bad_replies": %d, "example_bad": "%s"}\n',
      summary.requests, seconds, summary.requests / seconds, latency:percentile(50) / 1000,
      latency:percentile(99) / 1000, e.connect + e.read + e.write + e.timeout, bad_replies,
      string.gsub(example, '[%c"\\]', "?")))
end
