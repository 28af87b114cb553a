#!/bin/bash
# Release benchmark: the patch mkpatch makes from two releases of a game, its size past the program
# and the time it takes, against peers and a limit measured in the same run, on tmpfs where there
# is one.
#
#   bash bench/release_bench.sh                        the synthetic, the flare and the renaming pair
#   bash bench/release_bench.sh OLD_GAME NEW_GAME      a pair of releases of your own
#   bash bench/release_bench.sh OLDEST MIDDLE NEW      three releases of your own
#   bash bench/release_bench.sh --releases             the renaming game's three releases
#
# The synthetic pair (bench/release_pair.cpp): game_common.kwv of 1,500 files (126 MB) in nested
# folders, menu_common.kwv of 40 entries, lng.kwv, game.exe (6 MiB) and readme.txt; the new release
# changes four entries deep in game_common's folders by a few bytes, adds one there and removes
# one, changes one entry of menu_common, rewrites 3 KiB of game.exe and inserts 4 KiB, and appends
# to readme.txt. The flare pair (release_pair --tree): Debian's flare-game assets as
# game_common.kwv, their menus as menu_common.kwv, 292 of their text files loose and one mod with
# the music as data/campaign.kwv (66 MB); the new release edits some dozens of text files, rewrites
# a few files, adds, renames, moves and removes some, in the archives and among the loose files.
# The renaming pair (release_pair --renames): 1,600 entries of game_common.kwv (40 MB), 160 of
# menu_common.kwv, 300 loose text files and five music tracks of 3 MB; the new release renames
# three tracks (kept under their old names too) and changes 1,000 entries and files by a few bytes
# each. Every "*.kwv.d" folder the generator writes is packed into the archive of its name
# (kwvpack's defaults).
#
# For each pair:
# - mkpatch --keep-removed --from OLD --to NEW, best of three, alternating with the author-time
#   peer below. The figure measured is the patch's bytes past 1114112 (what a player downloads
#   beyond the program: the payload and the manifest), printed with the payload and the manifest
#   apart (mkpatch's last line). mkpatch --check must pass.
# - The changed files: every file that NEW holds with other bytes than OLD, or OLD lacks (then
#   against an empty file). Peers, sizes summed over them: xdelta3 -9 -S none, xdelta3 -9 -S lzma,
#   zstd -19 --long=31 --patch-from=OLD (an added file: zstd -19 --long=31). The author-time peer:
#   xdelta3 -9 -S none over every changed file, best of three.
# - The content limit: both releases unpacked (every plain file; every *.kwv's entries in a folder
#   of the archive's name) as tar files, the new one coded against the old one by xdelta3 -9 -S
#   none and -S lzma (the old tar in one source window) and by zstd -19 --long=31 --patch-from; the
#   limit is the smallest.
# Targets: the bytes past 1114112 <= 1.0 x the best changed-file peer and <= 1.25 x the content
# limit; for the synthetic pair also <= 16384 bytes and <= 0.5 x xdelta3 -9 -S none of the changed
# files; mkpatch's time <= 1.0 x the author-time peer's. A ratio over its target is marked OVER; the
# script fails only when a tool fails or the check does.
#
# Three releases r1, r2 and r3 (oldest to newest; pinned to processors as bench/processors.sh
# says): the yardstick of a patch that serves both r1 and r2. The generated ones (release_pair
# --releases): r1 and r2 are the renaming pair, r2 also adding 12 items and removing 16; r3 changes
# 586 of r2's items by a few bytes more (290 that r2 changed too, 290 it left alone and 6 it added),
# adds 16 and puts back those r2 removed. mkpatch --keep-removed makes P(r1 -> r2), P(r2 -> r3) and
# P(r1 -> r3), best of three, taking turns; each must pass mkpatch --check on its pair. Printed, as
# bytes past 1114112 with the payload and the manifest apart: each patch, the chain sum
# P(r1 -> r2) + P(r2 -> r3), the direct sum P(r1 -> r3) + P(r2 -> r3), the smaller of the two (a
# patch for both at most 1.0 x it), and the larger direct patch with 1.15 x it (the aim); then
# mkpatch's time for each and for the direct patches one by one.
set -euo pipefail
export LC_ALL=C
usage() { echo "usage: bash bench/release_bench.sh [OLD_GAME NEW_GAME | OLDEST MIDDLE NEW | --releases]" >&2; exit 2; }
given=() releases=
if [ $# -eq 1 ] && [ "$1" = --releases ]; then
  releases=generated
elif [ $# -eq 2 ] || [ $# -eq 3 ]; then
  for game in "$@"; do
    [ -d "$game" ] || { echo "release_bench: $game is not a folder" >&2; exit 2; }
    given+=("$(realpath "$game")")
  done
  [ $# -eq 2 ] || releases=given
elif [ $# -ne 0 ]; then
  usage
fi
cd "$(dirname "$0")/.."
if [ -n "$releases" ]; then
  source bench/processors.sh
  if [ "$releases" = given ]; then pin_processors "${given[@]}"; else pin_processors --releases; fi
fi
scripts/install-deps.sh build bench
cmake --preset native >/dev/null
cmake --build --preset native --target mkpatch patcher kwvpack kwvunpack release_pair >/dev/null
bin=$PWD/build/native/src
generator=$PWD/build/native/bench/release_pair
out=$(mktemp -d -p "$( [ -w /dev/shm ] && echo /dev/shm || echo /tmp)")
trap 'rm -rf "$out"' EXIT
export TMPDIR=$out  # where mkpatch --check copies the old game
unset PATCH_REGISTRY
PROGRAM_SIZE=1114112

fail() { echo "release_bench: $*" >&2; exit 1; }
printf 'x' >"$out/probe"
lzma=yes
xdelta3 -9 -S lzma -e -f -s "$out/probe" "$out/probe" "$out/probe.vcdiff" 2>/dev/null || lzma=
: >"$out/empty"

# pack_folders GAME: every "*.kwv.d" folder below GAME into the archive of its name.
pack_folders() {
  local folder
  while IFS= read -r -d '' folder; do
    "$bin/kwvpack" -q "${folder%.d}" "$folder/" || fail "kwvpack could not pack $folder"
    rm -rf "$folder"
  done < <(find "$1" -type d -name '*.kwv.d' -prune -print0 | sort -z)
}

# changed OLD NEW: "changed<TAB>path" or "added<TAB>path" for each file of NEW that differs.
files_of() { (cd "$1" && find . -type f -printf '%P\n' | sort); }
changed() {
  local path
  comm -13 <(files_of "$1") <(files_of "$2") | sed 's/^/added\t/'
  comm -12 <(files_of "$1") <(files_of "$2") | while IFS= read -r path; do
    cmp -s "$1/$path" "$2/$path" || printf 'changed\t%s\n' "$path"
  done
}

# unpacked GAME FOLDER: GAME's content in FOLDER: its plain files, and each archive's entries in a
# folder of the archive's name (a *.kwv that kwvunpack cannot read stays a plain file).
unpacked() {
  local archive archives
  cp -a "$1" "$2"
  mapfile -d '' archives < <(cd "$1" && find . -type f -iname '*.kwv' -printf '%P\0')
  for archive in "${archives[@]}"; do
    rm "$2/$archive"
    if ! "$bin/kwvunpack" -q "$1/$archive" "$2/$archive" >/dev/null 2>&1; then
      rm -rf "${2:?}/$archive" && cp "$1/$archive" "$2/$archive"
      echo "note: $archive is no archive kwvunpack reads; counted as a plain file"
    fi
  done
}

# xdelta_changed OLD NEW LIST DELTA: xdelta3 -9 -S none on each file LIST names (as changed prints
# them), one after the other, each delta into DELTA; the author-time peer.
xdelta_changed() {
  local status path source
  while IFS=$'\t' read -r status path; do
    source=$1/$path
    [ "$status" = added ] && source=$out/empty
    xdelta3 -9 -S none -e -f -s "$source" "$2/$path" "$4" </dev/null || return 1
  done <"$3"
}
export -f xdelta_changed
export out

# make_patch OLD NEW PATCH LOG TIMES: today's mkpatch --keep-removed from OLD to NEW into PATCH, its
# output in LOG (shown when it fails) and its "wall user system" seconds in TIMES.
make_patch() {
  /usr/bin/time -f "%e %U %S" -o "$5" "$bin/mkpatch" --keep-removed --program "$bin/patcher" \
    --from "$1" --to "$2" "$3" >"$4" 2>&1 || { cat "$4" >&2; return 1; }
}

# check_patch OLD NEW PATCH LOG: mkpatch --check --keep-removed, its output in LOG (shown when it fails).
check_patch() {
  "$bin/mkpatch" --check --keep-removed "$1" "$2" "$3" >"$4" 2>&1 || { cat "$4" >&2; return 1; }
}

# patch_bytes PATCH LOG: "past payload manifest": PATCH's bytes past 1114112 and, from mkpatch's last
# line in LOG, its two parts ("-" where the line lacks one).
patch_bytes() {
  local payload manifest
  payload=$(sed -n 's/.*, payload \([0-9]*\) bytes,.*/\1/p' "$2" | tail -1)
  manifest=$(sed -n 's/.*, manifest \([0-9]*\) bytes$/\1/p' "$2" | tail -1)
  echo "$(( $(stat -c %s "$1") - PROGRAM_SIZE )) ${payload:--} ${manifest:--}"
}

ratio() { echo "scale=3; $1 / $2" | bc -l | sed 's/^\./0./'; }
verdict() { [ "$(echo "$1 <= $2" | bc -l)" -eq 1 ] && echo within || echo OVER; }

# measure NAME OLD NEW SYNTHETIC: measures one pair and prints its table.
measure() {
  local name=$1 old=$2 new=$3 synthetic=$4
  local work=$out/work-$name
  mkdir -p "$work/patch"
  changed "$old" "$new" >"$work/changed.txt"
  local removed
  removed=$(comm -23 <(files_of "$old") <(files_of "$new") | wc -l)

  # Peers on each changed file: "status old-bytes new-bytes none lzma zstd path" per line.
  local status path source none lzma_bytes zstd_bytes
  : >"$work/files.txt"
  while IFS=$'\t' read -r status path; do
    source=$old/$path
    [ "$status" = added ] && source=$out/empty
    xdelta3 -9 -S none -e -f -s "$source" "$new/$path" "$work/peer.vcdiff" </dev/null || fail "xdelta3 failed on $path"
    none=$(stat -c %s "$work/peer.vcdiff")
    lzma_bytes=-
    if [ -n "$lzma" ]; then
      xdelta3 -9 -S lzma -e -f -s "$source" "$new/$path" "$work/peer.vcdiff" </dev/null || fail "xdelta3 -S lzma failed on $path"
      lzma_bytes=$(stat -c %s "$work/peer.vcdiff")
    fi
    if [ "$status" = added ]; then
      zstd -19 --long=31 -q -f "$new/$path" -o "$work/peer.zst" </dev/null 2>"$work/zstd.log" || { cat "$work/zstd.log" >&2; fail "zstd failed on $path"; }
    else
      zstd -19 --long=31 -q -f --patch-from="$source" "$new/$path" -o "$work/peer.zst" </dev/null 2>"$work/zstd.log" ||
        { cat "$work/zstd.log" >&2; fail "zstd failed on $path"; }
    fi
    zstd_bytes=$(stat -c %s "$work/peer.zst")
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$status" "$( [ "$status" = added ] && echo 0 || stat -c %s "$source")" \
      "$(stat -c %s "$new/$path")" "$none" "$lzma_bytes" "$zstd_bytes" "$path" >>"$work/files.txt"
  done <"$work/changed.txt"
  rm -f "$work/peer.vcdiff" "$work/peer.zst"
  local sum_none sum_lzma sum_zstd
  sum_none=$(awk -F'\t' '{ s += $4 } END { print s + 0 }' "$work/files.txt")
  sum_lzma=$(awk -F'\t' '$5 == "-" { missing = 1 } { s += $5 } END { print missing ? "-" : s + 0 }' "$work/files.txt")
  sum_zstd=$(awk -F'\t' '{ s += $6 } END { print s + 0 }' "$work/files.txt")

  # mkpatch and the author-time peer, best of three, alternating.
  local patch=$work/patch/qvrt_uk_patch1.exe round wall user system
  : >"$work/runs.txt"
  for round in 1 2 3; do
    make_patch "$old" "$new" "$patch" "$work/mkpatch.log" "$work/time.txt" || fail "mkpatch failed on the $name pair"
    read -r wall user system <"$work/time.txt"
    echo "mkpatch $wall $(echo "$user + $system" | bc -l)" >>"$work/runs.txt"
    /usr/bin/time -f "%e %U %S" -o "$work/time.txt" bash -c 'xdelta_changed "$@"' - "$old" "$new" \
      "$work/changed.txt" "$work/timed.vcdiff" || fail "xdelta3 failed on the $name pair"
    read -r wall user system <"$work/time.txt"
    echo "xdelta3 $wall $(echo "$user + $system" | bc -l)" >>"$work/runs.txt"
  done
  rm -f "$work/timed.vcdiff"
  best() { grep "^$1 " "$work/runs.txt" | sort -k2 -g | head -1 | cut -d' ' -f2-; }
  local mkpatch_s mkpatch_cpu peer_s peer_cpu
  read -r mkpatch_s mkpatch_cpu < <(best mkpatch)
  read -r peer_s peer_cpu < <(best xdelta3)
  # What a player downloads beyond the program; mkpatch's last line gives its two parts.
  local past stream_part manifest_part
  read -r past stream_part manifest_part < <(patch_bytes "$patch" "$work/mkpatch.log")

  check_patch "$old" "$new" "$patch" "$work/check.log" ||
    fail "mkpatch --check failed on the $name pair: the patch does not turn old into new"

  # The content limit.
  local limit_none=- limit_lzma=- limit_zstd=- limit=- window
  unpacked "$old" "$work/old.d"
  unpacked "$new" "$work/new.d"
  tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner -cf "$work/old.tar" -C "$work/old.d" .
  tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner -cf "$work/new.tar" -C "$work/new.d" .
  rm -rf "$work/old.d" "$work/new.d"
  window=$((1 << 30))  # xdelta3's source window holds the whole old tar, up to the 2 GiB it takes
  [ "$(stat -c %s "$work/old.tar")" -le "$window" ] || window=$((1 << 31))
  [ "$(stat -c %s "$work/old.tar")" -le "$window" ] ||
    echo "note: the old tar is larger than xdelta3's largest source window (2 GiB)"
  xdelta3 -9 -S none -B "$window" -e -f -s "$work/old.tar" "$work/new.tar" "$work/limit.vcdiff" ||
    fail "xdelta3 failed on the $name pair's tar files"
  limit_none=$(stat -c %s "$work/limit.vcdiff")
  limit=$limit_none
  if [ -n "$lzma" ]; then
    xdelta3 -9 -S lzma -B "$window" -e -f -s "$work/old.tar" "$work/new.tar" "$work/limit.vcdiff" ||
      fail "xdelta3 -S lzma failed on the $name pair's tar files"
    limit_lzma=$(stat -c %s "$work/limit.vcdiff")
    [ "$limit_lzma" -ge "$limit" ] || limit=$limit_lzma
  fi
  zstd -19 --long=31 -q -f --patch-from="$work/old.tar" "$work/new.tar" -o "$work/limit.zst" 2>"$work/zstd.log" ||
    { cat "$work/zstd.log" >&2; fail "zstd failed on the $name pair's tar files"; }
  limit_zstd=$(stat -c %s "$work/limit.zst")
  [ "$limit_zstd" -ge "$limit" ] || limit=$limit_zstd
  local old_tar new_tar
  old_tar=$(stat -c %s "$work/old.tar") new_tar=$(stat -c %s "$work/new.tar")
  rm -f "$work/old.tar" "$work/new.tar" "$work/limit.vcdiff" "$work/limit.zst"

  # The table.
  local best_peer=$sum_none best_name="xdelta3 -9 -S none"
  if [ "$sum_lzma" != - ] && [ "$sum_lzma" -lt "$best_peer" ]; then best_peer=$sum_lzma best_name="xdelta3 -9 -S lzma"; fi
  if [ "$sum_zstd" -lt "$best_peer" ]; then best_peer=$sum_zstd best_name="zstd --patch-from"; fi
  echo
  echo "== the $name pair: old $(du -sb "$old" | cut -f1) bytes, new $(du -sb "$new" | cut -f1) bytes; $(wc -l <"$work/changed.txt") files changed or added ($(grep -c '^added' "$work/changed.txt" || true) added), $removed removed; $(nproc) processors"
  grep -E '^(payload|manifest):' "$work/mkpatch.log" | sed 's/^/mkpatch /'
  printf '%-8s %12s %12s %12s %12s %12s  %s\n' "" "old bytes" "new bytes" "xdelta3 -9" "-S lzma" "zstd -19" "file"
  awk -F'\t' '{ printf "%-8s %12s %12s %12s %12s %12s  %s\n", $1, $2, $3, $4, $5, $6, $7 }' "$work/files.txt"
  printf '%-50s %13s  %s\n' "what" "bytes" "past / it"
  printf '%-50s %13s\n' "mkpatch: bytes past 1114112" "$past"
  printf '%-50s %13s\n' "  of them the payload" "$stream_part"
  printf '%-50s %13s\n' "  of them the manifest" "$manifest_part"
  printf '%-50s %13s  %s\n' "changed files: xdelta3 -9 -S none" "$sum_none" "$(ratio "$past" "$sum_none")"
  if [ -n "$lzma" ]; then
    printf '%-50s %13s  %s\n' "changed files: xdelta3 -9 -S lzma" "$sum_lzma" "$(ratio "$past" "$sum_lzma")"
  else
    printf '%-50s %13s  %s\n' "changed files: xdelta3 -9 -S lzma" "-" "(this xdelta3 has no lzma: skipped)"
  fi
  printf '%-50s %13s  %s\n' "changed files: zstd -19 --long=31 --patch-from" "$sum_zstd" "$(ratio "$past" "$sum_zstd")"
  printf '%-50s %13s  %s\n' "content (tar $old_tar/$new_tar): xdelta3 -9 -S none" "$limit_none" "$(ratio "$past" "$limit_none")"
  [ -z "$lzma" ] || printf '%-50s %13s  %s\n' "content: xdelta3 -9 -S lzma" "$limit_lzma" "$(ratio "$past" "$limit_lzma")"
  printf '%-50s %13s  %s\n' "content: zstd -19 --long=31 --patch-from" "$limit_zstd" "$(ratio "$past" "$limit_zstd")"
  echo "past / best changed-file peer ($best_name): $(ratio "$past" "$best_peer") (target 1.0: $(verdict "$past" "$best_peer"))"
  echo "past / content limit: $(ratio "$past" "$limit") (target 1.25: $(verdict "$past" "1.25 * $limit"))"
  if [ "$synthetic" = yes ]; then
    echo "past: $past bytes, $(ratio "$past" 16384) x 16384 (target 1.0: $(verdict "$past" 16384))"
    echo "past / xdelta3 -9 -S none of the changed files: $(ratio "$past" "$sum_none") (target 0.5: $(verdict "$past" "0.5 * $sum_none")); / zstd --patch-from: $(ratio "$past" "$sum_zstd")"
  fi
  echo "time: mkpatch $mkpatch_s s ($(echo "scale=2; $mkpatch_cpu / $mkpatch_s" | bc -l | sed 's/^\./0./') processors had), xdelta3 -9 -S none on the changed files $peer_s s: $(ratio "$mkpatch_s" "$peer_s") x (target 1.0: $(verdict "$mkpatch_s" "$peer_s"))"
  echo "check: passed"
  rm -rf "$work"
}

# measure_releases NAME R1 R2 R3: the patches today's mkpatch makes between three releases, oldest
# to newest (one for each pair, best of three, the three taking turns), each proven by its check;
# prints them and the sums a patch serving both older releases is measured against.
measure_releases() {
  local name=$1
  local work=$out/work-$name
  local -A release=([r1]=$2 [r2]=$3 [r3]=$4)
  local pairs=(r1-r2 r2-r3 r1-r3) pair round wall user system
  : >"$work.runs"
  for round in 1 2 3; do
    for pair in "${pairs[@]}"; do
      mkdir -p "$work/$pair"
      make_patch "${release[${pair%-*}]}" "${release[${pair#*-}]}" "$work/$pair/qvrt_uk_patch1.exe" \
        "$work/$pair/mkpatch.log" "$work/time.txt" || fail "mkpatch failed from ${pair%-*} to ${pair#*-} of the $name releases"
      read -r wall user system <"$work/time.txt"
      echo "$pair $wall" >>"$work.runs"
    done
  done
  local -A past payload manifest seconds
  for pair in "${pairs[@]}"; do
    read -r "past[$pair]" "payload[$pair]" "manifest[$pair]" \
      < <(patch_bytes "$work/$pair/qvrt_uk_patch1.exe" "$work/$pair/mkpatch.log")
    seconds[$pair]=$(grep "^$pair " "$work.runs" | sort -k2 -g | head -1 | cut -d' ' -f2)
    check_patch "${release[${pair%-*}]}" "${release[${pair#*-}]}" "$work/$pair/qvrt_uk_patch1.exe" "$work/check.log" ||
      fail "mkpatch --check failed from ${pair%-*} to ${pair#*-} of the $name releases"
  done
  rm -rf "$work" "$work.runs"

  # sum A B: the three figures of two patches added up.
  sum() { echo "$(( past[$1] + past[$2] )) $(( payload[$1] + payload[$2] )) $(( manifest[$1] + manifest[$2] ))"; }
  local chain direct target target_name larger larger_name aim
  chain=$(sum r1-r2 r2-r3) direct=$(sum r1-r3 r2-r3)
  target=$chain target_name=chain
  [ "${direct%% *}" -ge "${chain%% *}" ] || target=$direct target_name=direct
  larger=r1-r3
  [ "${past[r2-r3]}" -le "${past[r1-r3]}" ] || larger=r2-r3
  larger_name="P(${larger%-*} -> ${larger#*-})"
  aim=$(for figure in "${past[$larger]}" "${payload[$larger]}" "${manifest[$larger]}"; do
    echo "($figure * 115 + 50) / 100" | bc; done | paste -sd' ')
  echo
  echo "== the $name releases: r1 $(du -sb "$2" | cut -f1) bytes, r2 $(du -sb "$3" | cut -f1), r3 (new) $(du -sb "$4" | cut -f1); $(nproc) processors"
  [ "$name" = generated ] || printf '%s\n' "r1 = $2" "r2 = $3" "r3 = $4"
  printf '%-52s %11s %11s %11s\n' "bytes past 1114112" "past" "payload" "manifest"
  for pair in "${pairs[@]}"; do
    printf '%-52s %11s %11s %11s\n' "P(${pair%-*} -> ${pair#*-})" "${past[$pair]}" "${payload[$pair]}" "${manifest[$pair]}"
  done
  printf '%-52s %11s %11s %11s\n' "chain sum: P(r1 -> r2) + P(r2 -> r3)" $chain
  printf '%-52s %11s %11s %11s\n' "direct sum: P(r1 -> r3) + P(r2 -> r3)" $direct
  printf '%-52s %11s %11s %11s\n' "the smaller sum ($target_name): payload target 1.0 x" $target
  printf '%-52s %11s %11s %11s\n' "the larger direct patch: $larger_name" "${past[$larger]}" "${payload[$larger]}" "${manifest[$larger]}"
  printf '%-52s %11s %11s %11s\n' "  1.15 x it: the aim" $aim
  echo "aim / payload target: $(ratio "${aim%% *}" "${target%% *}")"
  echo "time (mkpatch, best of three): r1 -> r2 ${seconds[r1-r2]} s, r2 -> r3 ${seconds[r2-r3]} s, r1 -> r3 ${seconds[r1-r3]} s;" \
    "the direct patches one by one $(echo "${seconds[r1-r3]} + ${seconds[r2-r3]}" | bc -l | sed 's/^\./0./') s"
  echo "check: passed, each patch on its pair"
}

if [ "$releases" = given ]; then
  measure_releases given "${given[@]}"
  exit 0
fi
if [ "$releases" = generated ]; then
  "$generator" --releases "$out/releases"
  for release in r1 r2 r3; do pack_folders "$out/releases/$release"; done
  measure_releases generated "$out/releases/r1" "$out/releases/r2" "$out/releases/r3"
  exit 0
fi
if [ ${#given[@]} -eq 2 ]; then
  measure given "${given[0]}" "${given[1]}" no
  exit 0
fi

"$generator" "$out/synthetic"
pack_folders "$out/synthetic/old"
pack_folders "$out/synthetic/new"
measure synthetic "$out/synthetic/old" "$out/synthetic/new" yes
rm -rf "$out/synthetic"

source bench/flare_tree.sh
tree=$(flare_tree "$out")
"$generator" --tree "$tree" "$out/flare-pair"
rm -rf "$tree"
pack_folders "$out/flare-pair/old"
pack_folders "$out/flare-pair/new"
measure flare "$out/flare-pair/old" "$out/flare-pair/new" no
rm -rf "$out/flare-pair"

"$generator" --renames "$out/renames"
pack_folders "$out/renames/old"
pack_folders "$out/renames/new"
measure renaming "$out/renames/old" "$out/renames/new" no
