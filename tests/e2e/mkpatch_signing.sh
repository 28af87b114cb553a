#!/bin/bash
# Signed patch programs: mkpatch signs with a test certificate made here (openssl), kwv list names the
# signer, --check verifies the signature and fails on a program changed after signing; a program
# that cannot be signed, a missing key, a wrong password and a missing signing tool fail with the
# reason, the old OUTPUT untouched and no temporary file left. Under wine a Windows program cannot
# wait for a Linux one, and Debian has no Windows osslsigncode: there the patch program is signed
# by Debian's osslsigncode itself, with mkpatch's arguments, and is then listed and run; the cases
# that need mkpatch.exe to start the tool are left to the native run.
# Usage: mkpatch_signing.sh MKPATCH PATCHER KWV KWVPACK [RUNNER]
set -u
mkpatch=$1 patcher=$2 kwv=$3 kwvpack=$4
runner=${5:-}
name=mkpatch_signing
source "$(dirname "$0")/check.sh"
run() { $runner "$@"; }
for tool in openssl osslsigncode; do
    command -v $tool >/dev/null || { echo "SKIPPED: $tool is not installed"; exit 77; }
done
unset PATCH_REGISTRY
environment=(env)  # what mkpatch runs with: the signing tool hidden for one case
mkpatch() {  # mkpatch ARGUMENTS...: status, standard output and error in out.txt and err.txt
    "${environment[@]}" $runner "$mkpatch" "$@" >"$here/out.txt" 2>"$here/err.txt"; status=$?
    sed -i 's/\r$//' "$here/out.txt" "$here/err.txt"
}

if [ -n "$wine" ]; then
    windows_program=$patcher
else
    # The Linux patch program is no Windows program: a small one stands in for it.
    printf 'int main(void) { return 0; }\n' >stand_in.c
    x86_64-w64-mingw32-gcc -s stand_in.c -o stand_in.exe || { echo "SKIPPED: no mingw-w64"; exit 77; }
    windows_program=$here/stand_in.exe
fi
cp /bin/true linux_program  # no PE image

# The test certificate, its key under a password, in names a shell would take apart.
key="test key & 'signer' \$(id).pem"
openssl req -x509 -newkey rsa:2048 -sha256 -days 30 -subj "/O=Kellmarsh Test/CN=Test Signer" \
    -keyout "$key" -out cert.pem -passout pass:secret 2>/dev/null || echo "openssl failed"
printf 'secret\n' >pass.txt
printf 'wrong\n' >wrong.txt
signer='CN=Test Signer, O=Kellmarsh Test'

mkdir -p payload/maps && printf 'game 1.1' >payload/version.txt && printf 'map' >payload/maps/a.map
mkdir -p old out && printf 'game 1.0' >old/version.txt
output=out/qvrt_uk_patch1.exe
sign=(--sign-cert cert.pem --sign-key "$key" --sign-pass-file pass.txt)

# A signature that verifies, the signer named when listing.
sign_outside() {  # sign_outside PROGRAM: what mkpatch.exe would have the tool do, done from here
    cp "$1" unsigned.exe && rm -f "$1"
    osslsigncode sign -certs cert.pem -key "$key" -h sha256 -in unsigned.exe -out "$1" \
        -readpass pass.txt >/dev/null 2>&1 || echo "osslsigncode failed"
    rm -f unsigned.exe
}
if [ -z "$wine" ]; then
    mkpatch "${sign[@]}" "$windows_program" payload $output
    check "signed: status 0" [ "$status" -eq 0 ]
    check "signed: signer named" grep -qxF "$output: signed by $signer" out.txt
else
    mkpatch "$windows_program" payload $output && sign_outside $output
fi
check "signed: verifies" osslsigncode verify -in $output -CAfile cert.pem >/dev/null 2>&1
run "$kwv" list $output >list.txt
check "signed: listed" grep -qF "$output: signed by $signer (not verified here" list.txt
check "signed: payload read" grep -q 'maps\\a.map' list.txt
check "signed: no password shown" bash -c '! grep -q secret out.txt err.txt list.txt'
check "signed: no temporary left" [ "$(ls out)" = qvrt_uk_patch1.exe ]
# The 32-bit program is signed the same way (built here, not run).
if [ -z "$wine" ] && i686-w64-mingw32-gcc -s stand_in.c -o stand_in32.exe 2>/dev/null; then
    mkdir -p out32 && mkpatch "${sign[@]}" "$here/stand_in32.exe" payload out32/qvrt_uk_patch1.exe
    check "i686: signed" [ "$status" -eq 0 ]
    check "i686: verifies" osslsigncode verify -in out32/qvrt_uk_patch1.exe -CAfile cert.pem >/dev/null 2>&1
fi

# A signed program changed after signing (one byte of its payload) fails the check, unrun.
if [ -z "$wine" ]; then
cp $output tampered.exe
printf 'X' | dd of=tampered.exe bs=1 seek=$((1114112 + 20)) conv=notrunc 2>/dev/null
mkdir -p tampered && cp tampered.exe tampered/qvrt_uk_patch1.exe
mkpatch --check old payload tampered/qvrt_uk_patch1.exe
check "tampered: status 1" [ "$status" -eq 1 ]
check "tampered: says why" grep -qF "ERROR: the bytes of tampered/qvrt_uk_patch1.exe no longer match its signature (by $signer)" err.txt
check "tampered: not run" bash -c '! grep -q "running" out.txt'
fi

# Failures leave the signed OUTPUT of before exactly as it was: one row per case, with the message.
cp $output before.exe
while IFS='|' read -r what program key_file pass_file path message; do
    [ -n "$wine" ] && [ "$path" = tool_runs ] && continue
    environment=(env)
    if [ "$path" = no_tool ]; then
        if [ -n "$wine" ]; then environment=(env WINEPATH=); else environment=(env PATH=/nonexistent); fi
    fi
    mkpatch --sign-cert cert.pem --sign-key "$key_file" --sign-pass-file "$pass_file" "$program" payload $output
    environment=(env)
    check "$what: status 1" [ "$status" -eq 1 ]
    check "$what: says why" grep -qF "$message" err.txt
    check "$what: OUTPUT untouched" cmp -s before.exe $output
    check "$what: no temporary left" [ "$(ls out)" = qvrt_uk_patch1.exe ]
    check "$what: no password shown" bash -c '! grep -q secret out.txt err.txt'
done <<EOF
unsignable program|$here/linux_program|$key|pass.txt||ERROR: cannot sign $output: the patch program $here/linux_program is no Windows program (PE image)
missing key|$windows_program|missing.pem|pass.txt||ERROR: could not read the signing key missing.pem
wrong password|$windows_program|$key|wrong.txt|tool_runs|ERROR: osslsigncode could not sign $output (status
missing signing tool|$windows_program|$key|pass.txt|no_tool|osslsigncode was not found on the PATH; install it
EOF

# The whole path under wine: a signed patch made from two games patches the old one.
if [ -n "$wine" ]; then
    cp -r old new && printf 'game 1.1' >new/version.txt && printf 'english' >lng.txt
    for game in old new; do run "$kwvpack" -q $game/lng.kwv lng.txt >/dev/null; done
    for archive in menu_common game_common; do
        mkdir -p content && printf '%s' $archive >content/x.txt
        run "$kwvpack" -q old/$archive.kwv content/ >/dev/null && cp old/$archive.kwv new/
    done
    mkpatch --program "$patcher" --from old --to new $output && sign_outside $output
    cp -r old game && cp $output game/
    (cd game && run ./qvrt_uk_patch1.exe </dev/null >"$here/out.txt" 2>"$here/err.txt"); status=$?
    check "wine: signed program patches" [ "$status" -eq 0 -a "$(cat game/version.txt)" = "game 1.1" ]
fi

finish
