#!/bin/sh
# Starts the agent README's serve_agent on a free loopback port, asks it one question with
# message/stream (curl, as the README shows), stops it with SIGTERM and prints the event stream.
# The exit status is the first failure's: the server not serving, curl, or the server's own.
#
#   serve_and_ask.sh SERVE_AGENT
set -eu
dir=$(mktemp -d)
server=
trap '[ -z "$server" ] || kill "$server" 2>/dev/null; rm -rf "$dir"' EXIT
mkfifo "$dir/out"
"$1" 0 > "$dir/out" &
server=$!
# Blocks until the server prints its address, or ends without it.
exec 3< "$dir/out"
read -r _ url <&3 || { wait "$server" || true; server=; echo "serve_agent ended before it served" >&2; exit 1; }
curl -sS -N --max-time 60 -H 'Content-Type: application/json' -d '{"jsonrpc": "2.0", "id": 1,
  "method": "message/stream", "params": {"message": {"role": "user", "messageId": "m1",
  "parts": [{"kind": "text", "text": "What is the weather in Paris?"}]}}}' "$url"
kill -TERM "$server"
status=0
wait "$server" || status=$?
server=
exit "$status"
