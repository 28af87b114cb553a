# Sourced by the benchmark scripts. flare_tree FOLDER: copies Debian's flare-game assets (the 1551
# regular files) into FOLDER/flare and prints that path. The package's few links to optional fonts
# point nowhere on most machines, and an input that cannot be read fails a pack: they stay behind.
flare_tree() {
  local source=/usr/share/games/flare
  local copy=$1/flare
  [ -d "$source" ] || { echo "flare-game is not installed" >&2; return 1; }
  cp -r "$source" "$copy"
  find "$copy" -type l -delete
  echo "$copy"
}
