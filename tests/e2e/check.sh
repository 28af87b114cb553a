# Shared by the whole-program scripts: a fresh work folder, checks that count, and the summary.
# Source it after setting `name`; call `finish` last. The scripts' RUNNER runs a program of another
# machine (wine, qemu-user); `wine` is set when it is wine (KWV_WINE, set by CTest): Windows paths,
# wine's registry, and what wine cannot do.
wine=${KWV_WINE:+yes}
here=$(pwd)/$name
rm -rf "$here" && mkdir -p "$here" && cd "$here" || exit 1
failures=0
passes=0

check() {  # check DESCRIPTION COMMAND...: the command's success is the check's
    local what=$1; shift
    if "$@"; then passes=$((passes + 1)); else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

# Standard output that cannot be written: a full device, and a pipe whose reader has gone (a named
# pipe opened at both ends, its reading end then closed), so that every write to it fails.
to_full_device() {  # to_full_device COMMAND...: its status in $status, standard error in err.txt
    "$@" >/dev/full 2>"$here/err.txt"; status=$?
    sed -i 's/\r$//' "$here/err.txt"
}
to_closed_pipe() {  # to_closed_pipe COMMAND...: the same
    local fifo=$here/closed-pipe reader writer
    rm -f "$fifo" && mkfifo "$fifo" || return 1
    exec {reader}<>"$fifo"
    exec {writer}>"$fifo"
    exec {reader}<&-
    "$@" >&"$writer" 2>"$here/err.txt"; status=$?
    exec {writer}>&-
    rm -f "$fifo"
    sed -i 's/\r$//' "$here/err.txt"
}
# Checks what to_full_device or to_closed_pipe left: status 1 and the one message that says why.
output_failure_reported() {  # output_failure_reported DESCRIPTION
    check "$1: status 1" [ "$status" -eq 1 ]
    check "$1: says why" [ "$(cat "$here/err.txt")" = "ERROR: could not write to standard output" ]
}

# Skips the test (status 77, and why on its output) where the patch program does not fit before its
# payload, as in a build with AddressSanitizer, whose program is several times the room: no patch
# is made from it. Every other build fails before the test when its program does not fit.
skip_unless_program_fits() {  # skip_unless_program_fits PATCHER
    local size limit=1114092  # PATCH_PROGRAM_SIZE_LIMIT (src/patchfile/patch_layout.h)
    size=$(stat -c %s "$1") || exit 1
    if [ "$size" -gt $limit ]; then
        echo "SKIPPED: the patch program $1 is $size bytes, more than the $limit it may take before its payload, so no patch is made from it (AddressSanitizer's instrumentation takes that room)"
        exit 77
    fi
}

finish() {
    echo "$passes passed, $failures failed"
    [ "$failures" -eq 0 ]
}
