#!/bin/bash
# Writes the patch program fuzz target's seeds that need a real signing tool (osslsigncode, openssl,
# mingw-w64): a small Windows program signed with a throwaway test certificate (mode 2, the program
# file), the same cut short in its certificate table, and its signature alone (mode 3, the DER).
#   fuzz/signed_seeds.sh [CORPUS_FOLDER]    (default fuzz/corpus)
set -euo pipefail
corpus=$(cd "${1:-$(dirname "$0")/corpus}" && pwd)/patch_program_fuzz
work=$(mktemp -d) && trap 'rm -rf "$work"' EXIT
mkdir -p "$corpus" && cd "$work"
printf 'int main(void) { return 0; }\n' >program.c
x86_64-w64-mingw32-gcc -s program.c -o program.exe
openssl req -x509 -newkey rsa:2048 -sha256 -days 30 -nodes -subj "/O=Kellmarsh Test/CN=Test Signer" \
    -keyout key.pem -out cert.pem 2>/dev/null
osslsigncode sign -certs cert.pem -key key.pem -h sha256 -in program.exe -out signed.exe >/dev/null
u32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
u16() { od -An -tu2 -j "$2" -N2 "$1" | tr -d ' '; }
pe=$(u32 signed.exe 60) && magic=$(u16 signed.exe $((pe + 24)))
entry=$((pe + 24 + (magic == 267 ? 96 : 112) + 4 * 8))
offset=$(u32 signed.exe $entry) && size=$(u32 signed.exe $((entry + 4)))
{ printf '\002'; cat signed.exe; } >"$corpus/program-signed"
{ printf '\002'; head -c $((offset + size / 2)) signed.exe; } >"$corpus/program-signed-cut-short"
{ printf '\003'; tail -c +$((offset + 8 + 1)) signed.exe; } >"$corpus/signature"
