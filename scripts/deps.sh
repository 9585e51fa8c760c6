#!/usr/bin/env bash
# Installs what building and testing need (Debian 12, as root). Idempotent.
# clang and its runtime (libFuzzer, the sanitizers) serve the sanitizer
# run and the fuzz targets; iproute2 brings up their private loopback.
# miniupnpc and libnatpmp open ports on home routers; miniupnpd and nftables
# play such a router in the namespace tests.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
PKGS="g++ cmake make ninja-build lld qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libgl-dev fonts-dejavu-core
  desktop-file-utils appstream dpkg-dev file redis-server libhiredis-dev pkg-config
  clang libclang-rt-14-dev iproute2 libminiupnpc-dev libnatpmp-dev miniupnpd nftables libsqlite3-dev chromium"
missing=""
for p in $PKGS; do
  dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
if [ -n "$missing" ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends $missing
fi
