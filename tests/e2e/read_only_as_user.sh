#!/bin/bash
# Wine running as root ignores the read-only attribute, so a root run cannot check it on the
# Windows programs. This repeats those checks as an ordinary user: every GoogleTest case named
# *ReadOnly* and the read-only case of patch_program.sh, under a wine prefix of the user's own,
# made for this run in a scratch folder it owns; the user's wineserver is ended on the way out.
# Exits 77 (skipped) when not run as root: then the other tests check these cases themselves.
# Usage: read_only_as_user.sh RUNNER PATCHER MKPATCH KWVPACK KWVUNPACK GTEST_PROGRAM...
set -euo pipefail
[ "$(id -u)" -eq 0 ] || { echo "not root: the other tests check the read-only cases"; exit 77; }
runner=$1 patcher=$2 mkpatch=$3 kwvpack=$4 kwvunpack=$5
shift 5
user=kwvtest
# A concurrent run may make the user between the check and useradd.
id -u "$user" >/dev/null 2>&1 \
    || useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user" \
    || id -u "$user" >/dev/null

# The programs are copied: the user may not reach a build tree below a private home folder.
scratch=$(mktemp -d /tmp/kwv-user.XXXXXX)
bin=$scratch/bin
wine_run=$bin/$(basename "$runner")
as_user() {
    setpriv --reuid="$user" --regid="$user" --init-groups --reset-env \
        env HOME="$scratch" TMPDIR="$scratch/tmp" WINEPREFIX="$scratch/wineprefix" KWV_WINE=1 "$@"
}
cleanup() {
    [ -x "$wine_run" ] && as_user "$wine_run" --stop
    rm -rf "$scratch"
}
trap cleanup EXIT
trap "exit 1" INT TERM  # so that an interrupted run still ends its server
mkdir "$bin" "$scratch/work" "$scratch/tmp"  # tmp: wine's server folder goes with the scratch folder
here=$(dirname "$0")
cp "$runner" "$patcher" "$mkpatch" "$kwvpack" "$kwvunpack" "$@" "$here/patch_program.sh" "$here/check.sh" "$bin/"
chown -R "$user:$user" "$scratch"
cd "$scratch/work"
as_user "$wine_run" --boot

failed=0
for program in "$@"; do
    as_user "$wine_run" "$bin/$(basename "$program")" --gtest_filter='*ReadOnly*' | tee -a gtest.log || failed=1
done
# A skip means the attribute was ignored for this user too; no case at all means the filter missed.
if grep -q '^\[  SKIPPED \]' gtest.log; then
    echo "FAILED: read-only cases skipped as $user"; failed=1
elif ! grep -q '^\[ RUN      \]' gtest.log; then
    echo "FAILED: no GoogleTest case matched *ReadOnly*"; failed=1
fi

as_user PATCH_CASE=read-only bash "$bin/patch_program.sh" "$bin/$(basename "$patcher")" \
    "$bin/$(basename "$mkpatch")" "$bin/$(basename "$kwvpack")" "$bin/$(basename "$kwvunpack")" "$wine_run" \
    || failed=1
exit "$failed"
