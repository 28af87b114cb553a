#!/bin/bash
# Signed patch programs: mkpatch signs with a test certificate made here (openssl), the manifest and
# kwv list name the signer, --check verifies the signature and fails on a program changed after
# signing (with the machine's trust store and without one), on bytes appended after the signature
# and on a signature removed; a PROGRAM that is signed already loses that signature; a program that
# cannot be signed, a missing key, a wrong password and a missing signing tool fail with the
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

# A PE image's certificate table: its directory entry zeroed and the table cut off, as someone who
# strips a signature leaves it.
u32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
u16() { od -An -tu2 -j "$2" -N2 "$1" | tr -d ' '; }
table_entry() {  # table_entry FILE: where its PE headers keep the certificate table's entry
    local pe magic
    pe=$(u32 "$1" 60) && magic=$(u16 "$1" $((pe + 24)))
    echo $((pe + 24 + (magic == 267 ? 96 : 112) + 4 * 8))
}
strip_signature() {  # strip_signature FILE
    local entry offset
    entry=$(table_entry "$1") && offset=$(u32 "$1" $entry)
    dd if=/dev/zero of="$1" bs=1 seek=$entry count=8 conv=notrunc 2>/dev/null
    truncate -s "$offset" "$1"
}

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
if [ -z "$wine" ]; then
    check "signed: the manifest names the signer" grep -qxF "$output: manifest for no release, signed by $signer" <(sed 's/\r$//' list.txt)
fi
check "signed: payload read" grep -q 'maps\\a.map' list.txt
check "signed: no password shown" bash -c '! grep -q secret out.txt err.txt list.txt'
check "signed: no temporary left" [ "$(ls out)" = qvrt_uk_patch1.exe ]
# The 32-bit program is signed the same way (built here, not run).
if [ -z "$wine" ] && i686-w64-mingw32-gcc -s stand_in.c -o stand_in32.exe 2>/dev/null; then
    mkdir -p out32 && mkpatch "${sign[@]}" "$here/stand_in32.exe" payload out32/qvrt_uk_patch1.exe
    check "i686: signed" [ "$status" -eq 0 ]
    check "i686: verifies" osslsigncode verify -in out32/qvrt_uk_patch1.exe -CAfile cert.pem >/dev/null 2>&1
fi

# A signed program changed after signing fails the check, unrun, whether or not the machine has a
# trust store (an empty one named by the setting): one byte of its payload changed, one of its
# manifest (which the signature covers: the manifest's last byte lies just before the certificate
# table), bytes appended after its signature, its signature stripped (which only the manifest's
# signer tells).
if [ -z "$wine" ]; then
    : >no-store.pem
    mkdir -p tampered tampered-manifest appended stripped
    cp $output tampered/qvrt_uk_patch1.exe
    printf 'X' | dd of=tampered/qvrt_uk_patch1.exe bs=1 seek=$((1114112 + 20)) conv=notrunc 2>/dev/null
    cp $output tampered-manifest/qvrt_uk_patch1.exe
    printf 'X' | dd of=tampered-manifest/qvrt_uk_patch1.exe bs=1 conv=notrunc 2>/dev/null \
        seek=$(($(u32 $output "$(table_entry $output)") - 1))
    cp $output appended/qvrt_uk_patch1.exe && printf 'tail' >>appended/qvrt_uk_patch1.exe
    cp $output stripped/qvrt_uk_patch1.exe && strip_signature stripped/qvrt_uk_patch1.exe
    for store in "" "$here/no-store.pem"; do
        while IFS='|' read -r what message; do
            environment=(env MKPATCH_TRUSTED_CERTIFICATES="$store")
            mkpatch --check old payload $what/qvrt_uk_patch1.exe
            environment=(env)
            check "$what${store:+, no trust store}: status 1" [ "$status" -eq 1 ]
            check "$what${store:+, no trust store}: says why" grep -qF "$message" err.txt
            check "$what${store:+, no trust store}: not run" bash -c '! grep -q "running" out.txt'
        done <<EOF
tampered|ERROR: the bytes of tampered/qvrt_uk_patch1.exe no longer match its signature (by $signer)
tampered-manifest|ERROR: the bytes of tampered-manifest/qvrt_uk_patch1.exe no longer match its signature (by $signer)
appended|ERROR: appended/qvrt_uk_patch1.exe: 4 bytes follow its signature, which covers none of them
stripped|ERROR: stripped/qvrt_uk_patch1.exe: the signature by $signer was removed
EOF
    done
    # A setting that names no file is refused, not taken for a machine that trusts nothing.
    environment=(env MKPATCH_TRUSTED_CERTIFICATES="$here/missing.pem")
    mkpatch --check old payload $output
    environment=(env)
    check "missing trust store file: status 1" [ "$status" -eq 1 ]
    check "missing trust store file: says why" grep -qxF "ERROR: MKPATCH_TRUSTED_CERTIFICATES names $here/missing.pem, which cannot be read" err.txt
    # A signer whose name holds the tool's word for a changed digest is no changed patch.
    openssl req -x509 -newkey rsa:2048 -sha256 -days 30 -nodes -subj "/O=NO MISMATCH Games/CN=Odd Signer" \
        -keyout odd-key.pem -out odd-cert.pem 2>/dev/null || echo "openssl failed"
    mkdir -p odd && mkpatch --sign-cert odd-cert.pem --sign-key odd-key.pem "$windows_program" payload odd/qvrt_uk_patch1.exe
    mkpatch --check old payload odd/qvrt_uk_patch1.exe
    check "signer named MISMATCH: verifies" grep -qF "check: signed by CN=Odd Signer, O=NO MISMATCH Games; the signature verifies" out.txt
    check "signer named MISMATCH: not called changed" bash -c '! grep -q "no longer match" err.txt'
    # A sound signature on a machine without a trust store verifies, untrusted (the stand-in program
    # then patches nothing, which the check goes on to find).
    environment=(env MKPATCH_TRUSTED_CERTIFICATES="$here/no-store.pem")
    mkpatch --check old payload $output
    environment=(env)
    check "no trust store: sound signature, not trusted" grep -qF "check: signed by $signer; the signature verifies, but its certificate chain is not trusted on this machine" out.txt
    run "$kwv" list stripped/qvrt_uk_patch1.exe >list.txt
    check "stripped: listed" grep -qxF "stripped/qvrt_uk_patch1.exe: not signed; but the signature by $signer was removed" list.txt
    run "$kwv" list --json stripped/qvrt_uk_patch1.exe >list.json
    check "stripped: in JSON" grep -qF "\"signed\": false, \"signer\": null, \"signature_problem\": \"the signature by $signer was removed\"" list.json
fi

# A patch without a manifest, signed by hand: the signing tool's zero bytes that align its table
# after the payload are passed over; with the signature taken off by the tool, they stay behind,
# and are named.
mkdir -p by-hand && mkpatch "$windows_program" payload by-hand/qvrt_uk_patch1.exe
sign_outside by-hand/qvrt_uk_patch1.exe
run "$kwv" list by-hand/qvrt_uk_patch1.exe >list.txt 2>err.txt; status=$?
check "signed by hand: listed" [ "$status" -eq 0 ]
check "signed by hand: signed" grep -qF "by-hand/qvrt_uk_patch1.exe: signed by $signer" list.txt
osslsigncode remove-signature -in by-hand/qvrt_uk_patch1.exe -out taken-off.exe >/dev/null 2>&1 \
    || echo "osslsigncode failed"
run "$kwv" list taken-off.exe >list.txt 2>err.txt; status=$?
check "signature taken off: kwv list fails" [ "$status" -eq 1 ]
check "signature taken off: the padding named" grep -qxF "ERROR: the manifest of taken-off.exe cannot be read: the payload is followed by 5 zero bytes and no certificate table, as a signature taken off leaves it" <(sed 's/\r$//' err.txt)

# A PROGRAM signed already: its signature is left out (it could not match the patch), and the patch
# is unsigned, or signed anew.
cp "$windows_program" program_to_sign.exe && sign_outside program_to_sign.exe
mkdir -p resigned
mkpatch program_to_sign.exe payload resigned/qvrt_uk_patch1.exe
check "signed PROGRAM: status 0" [ "$status" -eq 0 ]
check "signed PROGRAM: said" grep -qxF "program_to_sign.exe: its signature by $signer is left out, as it would not match the patch" out.txt
run "$kwv" list resigned/qvrt_uk_patch1.exe >list.txt
check "signed PROGRAM: the patch is not signed" grep -qxF "resigned/qvrt_uk_patch1.exe: not signed" <(sed 's/\r$//' list.txt)
if [ -z "$wine" ]; then
    mkpatch --check old payload resigned/qvrt_uk_patch1.exe
    check "signed PROGRAM: the check finds no signature" grep -qxF "check: resigned/qvrt_uk_patch1.exe is not signed" out.txt
    mkpatch "${sign[@]}" program_to_sign.exe payload resigned/qvrt_uk_patch1.exe
    check "signed PROGRAM, signed anew: status 0" [ "$status" -eq 0 ]
    check "signed PROGRAM, signed anew: verifies" osslsigncode verify -in resigned/qvrt_uk_patch1.exe -CAfile cert.pem >/dev/null 2>&1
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
