#!/bin/bash
# cmake --install into a scratch prefix: the tools in BINDIR, the patch program in PROGRAMDIR; the
# installed kwv and mkpatch say the project's version, and the installed mkpatch assembles a patch
# from the installed patch program without being told where it is.
# Usage: install.sh KWV CMAKE BUILD_DIR BINDIR PROGRAMDIR VERSION with-patcher|no-patcher [RUNNER]
set -u
built_kwv=$1 cmake=$2 build=$3 bindir=$4 programdir=$5 version=$6 patcher=$7
runner=${8:-}
name=install
source "$(dirname "$0")/check.sh"
run() { $runner "$@"; }
exe=$(basename "$built_kwv") && exe=${exe#kwv}  # ".exe" for Windows programs

"$cmake" --install "$build" --prefix "$here/prefix" >install.txt 2>&1
check "cmake --install: status 0" [ $? -eq 0 ]
bin=$here/prefix/$bindir
for tool in kwvpack kwvunpack kwv mkpatch; do
    check "installed: $bindir/$tool$exe" [ -x "$bin/$tool$exe" ]
done

run "$bin/kwv$exe" --version >out.txt 2>err.txt
check "kwv --version: status 0" [ $? -eq 0 ]
check "kwv --version: the version" [ "$(sed 's/\r$//' out.txt)" = "kwv $version" ]
check "kwv --version: nothing on standard error" [ ! -s err.txt ]
run "$bin/mkpatch$exe" --version >out.txt 2>err.txt
check "mkpatch --version: status 0" [ $? -eq 0 ]
check "mkpatch --version: the version" [ "$(sed 's/\r$//' out.txt)" = "mkpatch $version" ]

if [ "$patcher" = with-patcher ]; then
    program=$here/prefix/$programdir/patcher$exe
    check "installed: $programdir/patcher$exe" [ -f "$program" ]
    # Two versions of a small game, its archives packed by the installed kwvpack; the patch is the
    # installed program and its payload.
    mkdir -p content old out && printf 'english' >content/lng.txt && printf 'menu' >content/menu.txt
    for archive in lng menu_common game_common; do
        run "$bin/kwvpack$exe" -q "old/$archive.kwv" content/lng.txt content/menu.txt >/dev/null
    done
    cp -r old new && printf 'game 1.0' >old/version.txt && printf 'game 1.1' >new/version.txt
    run "$bin/mkpatch$exe" --from old --to new out/qvrt_uk_patch1.exe >out.txt 2>err.txt
    check "installed mkpatch without --program: status 0" [ $? -eq 0 ]
    check "installed mkpatch without --program: the installed program heads the patch" \
        cmp -n "$(stat -c %s "$program")" "$program" out/qvrt_uk_patch1.exe
    [ $failures -eq 0 ] || cat err.txt
else
    echo "SKIPPED: the patch program is not installed from a sanitized or fuzzing build"
fi
finish
