#!/usr/bin/env bash
# Installs the dependencies, builds, and starts Quarzetto. While no directory
# server is configured, a local one is started on 127.0.0.1:80 for the length
# of this run, so that the lobby works out of the box; it ends with the
# program. Its log goes to ${TMPDIR:-/tmp}/quarzetto-directory.log.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
conf="${XDG_CONFIG_HOME:-$HOME/.config}/Quarzetto/Quarzetto.conf"
server=""
if [ -f "$conf" ]; then
  server=$(sed -n 's/^Server=//p' "$conf" | head -n 1 | tr -d '[:space:]')
fi
directory_pid=""
stop_directory() {
  if [ -n "$directory_pid" ]; then
    kill "$directory_pid" 2>/dev/null || true
    wait "$directory_pid" 2>/dev/null || true
  fi
}
trap stop_directory EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
if [ -z "$server" ] || [ "$server" = "127.0.0.1" ]; then
  # A server already there (another run, or one the operator keeps) is left alone.
  if ! (exec 3<>/dev/tcp/127.0.0.1/80) 2>/dev/null; then
    ./build/directory/quarzetto-directory --config directory/example.ini --listen 127.0.0.1:80 \
      2>>"${TMPDIR:-/tmp}/quarzetto-directory.log" &
    directory_pid=$!
    sleep 0.5
  fi
fi
./build/src/quarzetto
