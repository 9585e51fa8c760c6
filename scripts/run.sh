#!/usr/bin/env bash
# Installs the dependencies, builds, and starts Quarzetto. While no directory
# server is configured, a local one is started on 127.0.0.1:80 so that the
# lobby works out of the box.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
conf="${XDG_CONFIG_HOME:-$HOME/.config}/Quarzetto/Quarzetto.conf"
server=""
if [ -f "$conf" ]; then
  server=$(sed -n 's/^Server=//p' "$conf" | head -n 1 | tr -d '[:space:]')
fi
if [ -z "$server" ] || [ "$server" = "127.0.0.1" ]; then
  if ! (exec 3<>/dev/tcp/127.0.0.1/80) 2>/dev/null; then
    ./build/directory/quarzetto-directory --config directory/example.ini --listen 127.0.0.1:80 \
      2>>"${TMPDIR:-/tmp}/quarzetto-directory.log" &
    sleep 0.5
  fi
fi
exec ./build/src/quarzetto
