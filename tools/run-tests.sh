#!/usr/bin/env bash
# Runs every test of a build folder with ctest. Tests start the services they need themselves.
set -uo pipefail
BUILD=${1:-build}
export QT_QPA_PLATFORM=offscreen
export LUMENVALE_FAKE_MEDIA=1
export LUMENVALE_STUN_URLS=
# A private runtime folder, so tests never touch a desktop session's settings or keyring.
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
chmod 700 "$XDG_RUNTIME_DIR"
export GST_REGISTRY_FORK=no
jobs=$(nproc)
ctest --test-dir "$BUILD" --output-on-failure -j"$jobs" --timeout 600
