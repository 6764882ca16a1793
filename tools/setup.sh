#!/usr/bin/env bash
# Installs every Debian package the build, the studio and the tests need.
# Idempotent: packages already present are skipped, so a second run costs a dpkg query.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  clang-14 libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools qt6-base-private-dev libqt6opengl6-dev qcoro-qt6-dev qtkeychain-qt6-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-nice
  gstreamer1.0-tools libnice-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev ffmpeg
  libpulse-dev pulseaudio pulseaudio-utils
  libcpp-httplib-dev libmicrohttpd-dev libssl-dev nlohmann-json3-dev
  libpocketsphinx-dev libsphinxbase-dev pocketsphinx-en-us espeak-ng sox libswresample-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-utils dbus dbus-x11 chromium nodejs imagemagick
  at-spi2-core python3-pyatspi gir1.2-atspi-2.0 libxcb1-dev
  gnome-keyring libsecret-tools
  fonts-inter fonts-vollkorn fonts-material-design-icons-iconfont fonts-noto-color-emoji
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  bash "$(dirname "$0")/setup-auth-emulator.sh"
  exit 0
fi

echo "setup: installing ${#missing[@]} package(s): ${missing[*]}"
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get -o DPkg::Lock::Timeout=900 update -qq
$SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"

# npm packages the tests use, kept in a cache folder between runs.
bash "$(dirname "$0")/setup-auth-emulator.sh"
