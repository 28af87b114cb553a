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

finish() {
    echo "$passes passed, $failures failed"
    [ "$failures" -eq 0 ]
}
