#!/usr/bin/env bash
# Installs the dependencies, builds, and starts Quarzetto. While no directory
# server is configured, a local one is started on 127.0.0.1:80 for the length
# of this run, so that the lobby works out of the box, with one robot player
# ("Robot") registered in it to play against; both end with the program. Their
# logs go to ${TMPDIR:-/tmp}/quarzetto-directory.log and quarzetto-robot.log.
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
robot_pid=""
stop_directory() {
  # The robot first, so that it can say goodbye to the directory.
  for pid in $robot_pid $directory_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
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
    ./build/src/quarzetto-robot --directory 127.0.0.1:80 --name Robot \
      2>>"${TMPDIR:-/tmp}/quarzetto-robot.log" &
    robot_pid=$!
  fi
fi
./build/src/quarzetto
