#!/bin/bash
# Runs COMMAND where the kernel hands every 32-bit x86 program to EMULATOR (qemu-user), so that a
# program under test may start another one, as mkpatch --check starts the patch program: qemu-user
# passes a child's exec to the kernel, and this kernel runs no 32-bit programs. The handler is
# registered in a binfmt_misc instance of a user namespace made for COMMAND alone (Linux 6.7 on):
# nothing of the machine's changes. Root stays root inside (its own user id is mapped to 0).
# Exits 77 (skipped) where no such instance can be made.
# Usage: binfmt_sandbox.sh EMULATOR COMMAND...
set -u
emulator=$1
shift
binfmt=/proc/sys/fs/binfmt_misc

if [ "${KWV_BINFMT_SANDBOX:-}" != inside ]; then
    if ! unshare --user --map-root-user --mount true 2>/dev/null; then
        echo "binfmt_sandbox: no user and mount namespaces here; skipped"
        exit 77
    fi
    KWV_BINFMT_SANDBOX=inside exec unshare --user --map-root-user --mount --fork \
        bash "$0" "$emulator" "$@"
fi

if ! mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null; then
    echo "binfmt_sandbox: no binfmt_misc of a user namespace in this kernel; skipped"
    exit 77
fi
# An i386 ELF executable (ET_EXEC or ET_DYN), as qemu-user's own binfmt descriptions match it. F:
# the emulator is opened now, so the handler works wherever the program runs.
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
printf ':kwv-i386:M::%s:%s:%s:F' "$magic" "$mask" "$emulator" >"$binfmt/register" || exit 1
unset KWV_BINFMT_SANDBOX
exec "$@"
