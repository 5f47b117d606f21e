#!/usr/bin/env bash
# A contact sheet of the model library: the stage's picture of every model that has a pack,
# labelled with its id, in catalog order, as build/library-sheet.png. On a private test desktop,
# after a build:
#   scripts/with-desktop bench/library_sheet.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/home.sh
new_home tw-sheet
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/cache" "$home/pictures"
in_home timeout 900 build/tidewick_library_probe pictures "$home/pictures" 2>/dev/null | tail -1
pictures=()
while read -r id _; do
  [[ -f $home/pictures/$id.jpg ]] && pictures+=(-label "$id" "$home/pictures/$id.jpg")
done < web/public/engine/packs/catalog.txt
if ((${#pictures[@]} == 0)); then
  echo "library sheet: no pictures" >&2
  exit 1
fi
montage "${pictures[@]}" -tile 6x -geometry 320x200+6+6 -background '#0d0d0f' -fill '#e6e6ea' \
  -pointsize 14 build/library-sheet.png
echo "library sheet: build/library-sheet.png ($((${#pictures[@]} / 3)) models)"
