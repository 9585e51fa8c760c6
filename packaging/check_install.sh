#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks the tree that the
# desktop, the software centre and the service manager will read.
# Usage: check_install.sh CMAKE BUILD_DIR APP_ID HAS_ROBOT ICON_SIZE...
set -euo pipefail
cmake_cmd=$1 build=$2 app_id=$3 has_robot=$4
shift 4
sizes=("$@")

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
prefix=$root/prefix
env -u DESTDIR "$cmake_cmd" --install "$build" --prefix "$prefix" >"$root/install.log"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
need_file() { [ -f "$prefix/$1" ] || fail "missing $1"; }
need_program() { [ -x "$prefix/$1" ] && [ -f "$prefix/$1" ] || fail "missing program $1"; }

# Width and height from a PNG header.
png_size() {
  local b
  b=($(od -An -tu1 -j16 -N8 "$1"))
  echo "$(((b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3]))x$(((b[4] << 24) | (b[5] << 16) | (b[6] << 8) | b[7]))"
}

need_program games/quarzetto
need_program bin/quarzetto-directory
[ "$has_robot" = 1 ] && need_program games/quarzetto-robot

for s in "${sizes[@]}"; do
  icon=share/icons/hicolor/${s}x${s}/apps/quarzetto.png
  if [ -f "$prefix/$icon" ]; then
    [ "$(png_size "$prefix/$icon")" = "${s}x${s}" ] || fail "$icon is $(png_size "$prefix/$icon")"
  else
    fail "missing $icon"
  fi
done

desktop=share/applications/$app_id.desktop
metainfo=share/metainfo/$app_id.metainfo.xml
need_file "$desktop"
need_file "$metainfo"
if [ -f "$prefix/$desktop" ]; then
  desktop-file-validate "$prefix/$desktop" || fail "desktop-file-validate rejects $desktop"
  grep -Fqx "Categories=Game;CardGame;" "$prefix/$desktop" || fail "$desktop: categories"
  grep -q "^Name\[it\]=" "$prefix/$desktop" || fail "$desktop: no Italian name"
  grep -q "^Comment\[it\]=" "$prefix/$desktop" || fail "$desktop: no Italian comment"
  grep -Fqx "Exec=$prefix/games/quarzetto" "$prefix/$desktop" || fail "$desktop: Exec is not the installed program"
fi
if [ -f "$prefix/$metainfo" ]; then
  appstreamcli validate --no-net "$prefix/$metainfo" || fail "appstreamcli rejects $metainfo"
  grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$prefix/$metainfo" \
    || fail "$metainfo: launchable"
  for shot in $(sed -n 's|.*<image[^>]*>.*/screenshots/\([^<]*\)</image>.*|\1|p' "$prefix/$metainfo"); do
    [ -f "$(dirname "$0")/screenshots/$shot" ] || fail "$metainfo: no picture for screenshot $shot"
  done
  # The tree as a software centre sees it: the metainfo with its desktop entry.
  appstreamcli validate-tree --no-net "$prefix" || fail "appstreamcli rejects the installed tree"
fi

unit=lib/systemd/system/quarzetto-directory.service
config=etc/quarzetto/directory.ini
need_file "$unit"
need_file "$config"
need_file etc/quarzetto/example-banner.png
need_file share/man/man8/quarzetto-directory.8.gz
need_file share/man/it/man8/quarzetto-directory.8.gz
if [ -f "$prefix/$unit" ]; then
  grep -Fqx "ExecStart=$prefix/bin/quarzetto-directory --config $prefix/$config" "$prefix/$unit" \
    || fail "$unit: ExecStart is not the installed server with the installed configuration"
  for line in DynamicUser=yes ProtectSystem=strict ProtectHome=yes PrivateTmp=yes NoNewPrivileges=yes \
    "RestrictAddressFamilies=AF_INET AF_INET6" CapabilityBoundingSet=CAP_NET_BIND_SERVICE \
    AmbientCapabilities=CAP_NET_BIND_SERVICE StateDirectory=quarzetto-directory; do
    grep -Fqx "$line" "$prefix/$unit" || fail "$unit: no $line"
  done
  [ "$(grep -c '^CapabilityBoundingSet=\|^AmbientCapabilities=' "$prefix/$unit")" = 2 ] \
    || fail "$unit: more capabilities than port binding"
  if command -v systemd-analyze >/dev/null; then
    out=$(systemd-analyze verify --man=no "$prefix/$unit" 2>&1) || fail "systemd-analyze: $out"
    [ -z "$out" ] || fail "systemd-analyze: $out"
  else
    echo "note: no systemd-analyze here, the unit's syntax is not verified"
  fi
fi
if [ -f "$prefix/$config" ]; then
  grep -Fqx "listen = 0.0.0.0:80" "$prefix/$config" || fail "$config: the service does not listen on port 80"
  # Under ProtectSystem=strict only the StateDirectory is writable.
  grep -Fqx "file = /var/lib/quarzetto-directory/quarzetto-classifiche.sqlite" "$prefix/$config" \
    || fail "$config: the ratings file is not in the service's state folder"
  # The installed server accepts the installed configuration (with its
  # banner): it is still serving when stopped, on a loopback port of its own.
  # Its ratings file goes to a scratch folder here; the copy stays beside the
  # original so that the banner is found.
  trial_config=$(dirname "$prefix/$config")/check-install.ini
  sed "s|^file = /var/lib/quarzetto-directory/|file = $root/|" "$prefix/$config" >"$trial_config"
  status=0
  timeout 2 "$prefix/bin/quarzetto-directory" --config "$trial_config" --listen 127.0.0.1:0 \
    2>"$root/server.log" || status=$?
  rm -f "$trial_config"
  [ "$status" = 124 ] || fail "server with $config ended with $status: $(cat "$root/server.log")"
fi

if [ "$failures" -ne 0 ]; then
  echo "installed tree:"
  (cd "$prefix" && find . | sort)
  exit 1
fi
echo "installed tree under $prefix is complete"
