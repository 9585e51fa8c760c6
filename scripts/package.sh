#!/usr/bin/env bash
# Installs what is needed, builds the program and the server (not the tests)
# in ./build-deb, and makes the two Debian packages quarzetto and
# quarzetto-directory in ./build-deb/packages.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=Release -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build build-deb -j"$(nproc)" --target quarzetto_packaged
rm -rf build-deb/packages
(cd build-deb && cpack -G DEB)
ls -1 "$PWD"/build-deb/packages/*.deb
