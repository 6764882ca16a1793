#!/usr/bin/env bash
# Remakes the studio's background pictures under assets/files: the drawn ones from make_backgrounds.cpp, and
# the photographs cut to 16:9 from Debian's wallpaper packages (fetched with apt-get download). What each file
# is, and under which licence, is written in assets/files/backgrounds/ORIGINS.md.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
OUT=$ROOT/assets/files
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

g++ -std=c++20 -O2 -fPIC -o "$WORK/make_backgrounds" "$ROOT/tools/backgrounds/make_backgrounds.cpp" \
  $(pkg-config --cflags --libs Qt6Gui)

mkdir -p "$OUT/backgrounds" "$WORK/draw"
"$WORK/make_backgrounds" draw "$WORK/draw" >/dev/null
mv "$WORK/draw/bg-podcast-studio.jpg" "$OUT/bg-podcast-studio.jpg"
mv "$WORK/draw/"*.jpg "$OUT/backgrounds/"

# Photographs: package, file inside it, target, and the point to keep in the 16:9 cut (fractions).
(cd "$WORK" && apt-get download lomiri-wallpapers-16.04 mate-backgrounds plasma-workspace-wallpapers >/dev/null)
for deb in "$WORK"/*.deb; do dpkg-deb -x "$deb" "$WORK/x"; done
crop() { "$WORK/make_backgrounds" crop "$WORK/x/$1" "$OUT/$2" "${3:-0.5}" "${4:-0.5}"; }
crop usr/share/backgrounds/aitzgorri_by_Aitzol_Berasategi.jpg bg-nature.jpg 0.5 0.45
crop usr/share/backgrounds/mate/nature/Garden.jpg backgrounds/flower_garden.jpg
crop usr/share/wallpapers/EveningGlow/contents/images/1920x1080.jpg backgrounds/mountain_lake.jpg
ls -l "$OUT"/bg-*.jpg "$OUT"/backgrounds/*.jpg
