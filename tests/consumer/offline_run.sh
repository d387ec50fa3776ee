#!/bin/sh
# Starts fake_model_server on a free loopback port with a script, runs the program with the
# server's base URL, stops the server with SIGTERM. The program's output and errors pass through;
# the exit status is the program's, or 1 when the server does not serve.
#
#   offline_run.sh FAKE_MODEL_SERVER SCRIPT PROGRAM
set -eu
dir=$(mktemp -d)
server=
trap '[ -z "$server" ] || kill "$server" 2>/dev/null; rm -rf "$dir"' EXIT
mkfifo "$dir/out"
"$1" --port 0 --script "$2" > "$dir/out" &
server=$!
# Blocks until the server prints "listening on URL", or ends without it.
exec 3< "$dir/out"
read -r _ _ url <&3 || { wait "$server" || true; server=; echo "fake_model_server ended before it served" >&2; exit 1; }
status=0
"$3" "$url" || status=$?
kill -TERM "$server"
wait "$server" || true
server=
exit "$status"
