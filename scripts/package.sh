#!/usr/bin/env bash
# Installs what is needed, builds, and makes the two Debian packages
# (quarzetto and quarzetto-directory) in build/packages.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
rm -rf build/packages
(cd build && cpack -G DEB)
ls -1 "$PWD"/build/packages/*.deb
