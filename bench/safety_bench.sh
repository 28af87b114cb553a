#!/bin/bash
# The cost of a patch run's safety: the whole run on Debian's flare-game tree as "game_common.kwv"
# with a payload of a few hundred files, with and without the journal and with and without the
# checks before the run, all in one process, configurations taking turns. The game lives on the
# disk (not tmpfs): the journal's flushes cost what they cost a player.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build bench
cmake --preset native >/dev/null
cmake --build --preset native --target safety_bench kwvpack mkpatch patcher >/dev/null
bin=build/native
tree=/usr/share/games/flare
out=$(mktemp -d -p "${BENCH_DIR:-/var/tmp}")
trap 'rm -rf "$out"' EXIT

# The game: its language archive, a small menu archive, the flare tree (regular files only) as the
# game archive. The payload: 300 files of 1 to 30 KB in new folders, 20 replacements in the game
# archive and 5 in the menu archive.
mkdir -p "$out/game" "$out/menu" "$out/payload/_game_common.kwv" "$out/payload/_menu_common.kwv"
cp -rP "$tree" "$out/flare" && find "$out/flare" -type l -delete
printf 'english' >"$out/lng.txt"
for i in $(seq 40); do head -c $((i * 200)) /dev/urandom | base64 >"$out/menu/m$i.txt"; done
"$bin/src/kwvpack" -q "$out/game/lng.kwv" "$out/lng.txt"
"$bin/src/kwvpack" -q "$out/game/menu_common.kwv" "$out/menu/"
"$bin/src/kwvpack" -q "$out/game/game_common.kwv" "$out/flare/" 2>/dev/null
for i in $(seq 300); do
  mkdir -p "$out/payload/data/d$((i % 10))"
  head -c $(((i % 30 + 1) * 1024)) /dev/urandom | base64 >"$out/payload/data/d$((i % 10))/f$i.txt"
done
find "$out/flare/mods/default/engine" -maxdepth 1 -type f | head -20 | while read -r f; do
  { cat "$f"; echo "# patched"; } >"$out/payload/_game_common.kwv/${f##*/}"
done
for i in $(seq 5); do echo "menu $i, patched" >"$out/payload/_menu_common.kwv/m$i.txt"; done
"$bin/src/mkpatch" "$bin/src/patcher" "$out/payload" "$out/game/qvrt_uk_patch1.exe" >/dev/null
rm -rf "$out/flare"

rounds=7
"$bin/bench/safety_bench" "$out/game" "$out/work" $rounds 2>"$out/runs.txt"
best() { grep "^$1 " "$out/runs.txt" | sort -k2 -g | head -1 | cut -d' ' -f2; }
# The cost of a layer: the safe run's time over the time without it, taken within each round (the
# four runs of a round meet about the same load of a shared machine), the median of the rounds.
cost() {
  awk -v other="$1" '{ seconds[int((NR - 1) / 4), $1] = $2 }
    END { for (r = 0; r < NR / 4; ++r) print seconds[r, "safe"] / seconds[r, other] }' "$out/runs.txt" \
    | sort -g | awk '{ ratio[NR] = $1 }
        END { printf "%.3f", NR % 2 ? ratio[(NR + 1) / 2] : (ratio[NR / 2] + ratio[NR / 2 + 1]) / 2 }'
}
echo "game archive: $(stat -c %s "$out/game/game_common.kwv") bytes; payload: $(find "$out/payload" -type f | wc -l) files; $rounds rounds"
printf 'checks and journal   %7.3f s (best)\n' "$(best safe)"
printf 'without the journal  %7.3f s   journal costs  x%s (median of the rounds)\n' "$(best no-journal)" "$(cost no-journal)"
printf 'without the checks   %7.3f s   checks cost    x%s\n' "$(best no-checks)" "$(cost no-checks)"
printf 'without both         %7.3f s   both cost      x%s\n' "$(best neither)" "$(cost neither)"
