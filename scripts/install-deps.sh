#!/bin/bash
# Installs the Debian packages a task needs, only those missing. Groups: build, test, fuzz, bench.
set -euo pipefail

declare -A GROUP=(
  [build]="cmake ninja-build g++ zlib1g-dev libdeflate-dev googletest"
  # gcc-multilib conflicts with Debian's Linux cross compilers only, not with mingw-w64.
  [test]="g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64-x86-64 binutils-mingw-w64-i686 libz-mingw-w64-dev wine wine64 flare-game passwd jq bsdutils gcc-multilib g++-multilib lib32z1-dev qemu-user-static mount openssl osslsigncode xdelta3"
  [fuzz]="clang libclang-rt-14-dev"
  [bench]="flare-game zip unzip bc time xdelta3 zstd"
)

wanted=()
for group in "$@"; do
  [ -n "${GROUP[$group]:-}" ] || { echo "install-deps: unknown group '$group'" >&2; exit 2; }
  for package in ${GROUP[$group]}; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || wanted+=("$package")
  done
done
[ ${#wanted[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${wanted[*]}"
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${wanted[@]}" >/dev/null
