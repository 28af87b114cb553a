#!/bin/bash
# The main job, end to end on this machine: installs what is missing, builds, packs a sample
# folder with kwvpack and shows the archive it wrote.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build
cmake --preset native >/dev/null
cmake --build --preset native --target kwvpack >/dev/null

demo=demo
rm -rf "$demo" && mkdir -p "$demo/content/maps/campaign" "$demo/content/sounds"
printf 'Kellmarsh Front, sample content\r\n' >"$demo/content/readme.txt"
for i in 1 2 3; do
  seq -f "tile %g grass water road" 1 $((i * 1500)) >"$demo/content/maps/campaign/map$i.txt"
done
head -c 40000 /dev/urandom >"$demo/content/sounds/click.wav"
: >"$demo/content/empty.dat"

cd "$demo"
../build/native/src/kwvpack sample.kwv content/
echo
echo "sample.kwv: $(stat -c %s sample.kwv) bytes from $(du -sb content | cut -f1) bytes of content"
echo "header: $(head -c 8 sample.kwv | od -A n -t x1)"
