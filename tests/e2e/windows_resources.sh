#!/bin/bash
# The Windows programs as Windows reads them: each carries its application manifest (resource type
# 24, id 1) with its execution level and the supported Windows versions, and its version resource
# (type 16, id 1) with product name, file description, file name and version, in the fixed part
# and in the strings. With a runner, each program must also still start (under wine).
# Usage: windows_resources.sh PATCHER KWVPACK KWVUNPACK MKPATCH KWV BINUTILS_PREFIX VERSION [RUNNER]
set -u
patcher=$1 kwvpack=$2 kwvunpack=$3 mkpatch=$4 kwv=$5 prefix=$6 version=$7
runner=${8:-}
name=windows_resources
source "$(dirname "$0")/check.sh"

# program path | execution level | product name | file description | original file name
programs=(
    "$patcher|requireAdministrator|Kellmarsh Front patch 1|Kellmarsh Front patch 1 (English)|qvrt_uk_patch1.exe"
    "$kwvpack|asInvoker|Kellmarsh Front resource archive tools|Resource archive builder|kwvpack.exe"
    "$kwvunpack|asInvoker|Kellmarsh Front resource archive tools|Resource archive extractor|kwvunpack.exe"
    "$mkpatch|asInvoker|Kellmarsh Front resource archive tools|Patch program assembler|mkpatch.exe"
    "$kwv|asInvoker|Kellmarsh Front resource archive tools|Resource archive inspector|kwv.exe"
)
supported_os=(
    35138b9a-5d96-4fbd-8e2d-a2440225f93a  # Windows 7
    4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38  # Windows 8
    1f676c76-80e1-4239-95bb-83d0f6d0da78  # Windows 8.1
    8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a  # Windows 10 and 11
)

# "TYPE ID" for every resource in the directory that objdump lists (type and name levels).
resource_ids() {
    "$prefix-objdump" -p "$1" | awk '
        /^[0-9a-f]+   Entry: ID: / { type = $4 }
        /^[0-9a-f]+     Entry: ID: / { print type, $4 }' | tr -d ,
}
# The value that follows KEY among the UTF-16 strings of the version resource.
version_string() {  # version_string KEY
    awk -v key="$1" 'found { print; exit } $0 == key { found = 1 }' strings.txt
}
# 32-bit little-endian words as hex text, for finding the fixed version numbers.
le32() { printf '%02x%02x%02x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
IFS=. read -r major minor patch <<<"$version"
# VS_FIXEDFILEINFO: signature, structure version, file version (high, low), product version.
fixed_info=feef04bd
fixed_version="$(le32 0x$fixed_info)00000100$(le32 $((major << 16 | minor)))$(le32 $((patch << 16)))"
fixed_version+="$(le32 $((major << 16 | minor)))$(le32 $((patch << 16)))"

for entry in "${programs[@]}"; do
    IFS='|' read -r program level product description file_name <<<"$entry"
    label=$(basename "$program")
    ids=$(resource_ids "$program")
    check "$label: a manifest, resource 24 id 1" grep -qx '0x000018 0x000001' <<<"$ids"
    check "$label: a version resource, 16 id 1" grep -qx '0x000010 0x000001' <<<"$ids"

    "$prefix-objcopy" -O binary --only-section=.rsrc "$program" rsrc.bin
    tr '\r\n' '  ' <rsrc.bin | grep -a -o '<?xml.*</assembly>' >manifest.xml
    check "$label: execution level $level" \
        grep -q "<requestedExecutionLevel level=\"$level\" uiAccess=\"false\"/>" manifest.xml
    for id in "${supported_os[@]}"; do
        check "$label: supports $id" grep -q "<supportedOS Id=\"{$id}\"/>" manifest.xml
    done

    "$prefix-strings" -el rsrc.bin >strings.txt
    check "$label: product name" [ "$(version_string ProductName)" = "$product" ]
    check "$label: file description" [ "$(version_string FileDescription)" = "$description" ]
    check "$label: original file name" [ "$(version_string OriginalFilename)" = "$file_name" ]
    check "$label: file version text" [ "$(version_string FileVersion)" = "$version" ]
    check "$label: product version text" [ "$(version_string ProductVersion)" = "$version" ]
    check "$label: fixed version numbers $version" grep -q "$fixed_version" <(od -An -tx1 -v rsrc.bin | tr -d ' \n')
done

if [ -n "$runner" ]; then
    # Still programs that start: the tools answer no arguments with their usage (kwv's status is
    # that of a usage error), the patch program (elevated as it asks) starts, finds no game in an
    # empty folder and says so.
    for tool in "$kwvpack|1|^Syntax:" "$kwvunpack|1|^Usage:" "$mkpatch|1|^Syntax:" "$kwv|2|^Usage: kwv"; do
        IFS='|' read -r program expected usage <<<"$tool"
        $runner "$program" >out.txt 2>&1; status=$?
        check "$(basename "$program") starts: status $expected without arguments" [ "$status" -eq "$expected" ]
        check "$(basename "$program") starts: its usage" grep -q "$usage" out.txt
    done
    mkdir -p empty && (cd empty && $runner "$patcher" </dev/null >../out.txt 2>&1); status=$?
    check "patcher starts: status 1 without a game" [ "$status" -eq 1 ]
    check "patcher starts: its messages" grep -q 'Can not find file. Press any key' out.txt
    check "patcher starts: log.txt" [ -f empty/log.txt ]
fi

finish
