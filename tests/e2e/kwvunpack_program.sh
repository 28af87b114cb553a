#!/bin/bash
# The real kwvunpack program: exit statuses, the --offset form, and a write failure on a full disk.
# Usage: kwvunpack_program.sh KWVUNPACK KWVPACK [RUNNER]
set -u
unpack_program=$1
pack_program=$2
runner=${3:-}
name=kwvunpack_program
source "$(dirname "$0")/check.sh"

mkdir -p data/maps && printf 'alpha' >data/a.txt && head -c 200000 /dev/urandom >data/maps/big.bin
$runner "$pack_program" -q data.kwv data/ || exit 1

$runner "$unpack_program" >out.txt 2>&1; status=$?
check "no arguments: status 1" [ "$status" -eq 1 ]
check "no arguments: usage" grep -q 'Syntax: .* \[switches\] file.kwv \[outdir\]' out.txt
check "no arguments: the program's own usage first, with --offset" grep -q '^Usage: .* \[--offset N\] \[switches\] file.kwv \[outdir\]' <(head -1 out.txt)

$runner "$unpack_program" data.kwv >out.txt 2>&1; status=$?
check "unpack: status 0" [ "$status" -eq 0 ]
check "unpack: files" cmp -s data/maps/big.bin __data.kwv/maps/big.bin

head -c 1114112 /dev/zero >patch.exe && cat data.kwv >>patch.exe
$runner "$unpack_program" --offset 1114112 -q patch.exe from_exe >out.txt 2>&1; status=$?
check "--offset: status 0" [ "$status" -eq 0 ]
check "--offset: files" cmp -s data/a.txt from_exe/a.txt
$runner "$unpack_program" -q patch.exe >out.txt 2>&1; status=$?
check "no offset: not an archive" [ "$status" -eq 1 ]
for offset in 2147483648 4294967296 99999999999999999999; do
    $runner "$unpack_program" --offset $offset -q patch.exe past >out.txt 2>&1; status=$?
    check "--offset $offset: refused" [ "$status" -eq 1 -a "$(tr -d '\r' <out.txt)" = "ERROR: bad offset $offset" ]
done

# Standard output that takes nothing: the files are written all the same, and the failure named.
for target in to_full_device to_closed_pipe; do
    rm -rf out
    $target $runner "$unpack_program" data.kwv out
    output_failure_reported "standard output ($target)"
    check "standard output ($target): files written" cmp -s data/maps/big.bin out/maps/big.bin
done

# A full disk, made real with a file-size limit. With one thread and with many: the message, and
# no file past the one that could not be written (the files are those of the lines printed).
for i in $(seq 40); do printf 'entry %s' "$i" >"data/maps/after$i.txt"; done
$runner "$pack_program" -q data.kwv data/ || exit 1
for threads in -j1 -j4; do
    ( ulimit -f 64; trap '' XFSZ; $runner "$unpack_program" $threads data.kwv full$threads >out.txt 2>err.txt ); status=$?
    check "full disk ($threads): status 1" [ "$status" -eq 1 ]
    check "full disk ($threads): message names the file" grep -q "ERROR: could not write full$threads.maps.big.bin" err.txt
    tr -d '\r' <out.txt | cut -d' ' -f1 | tr '\\' / | sort >printed.txt
    (cd full$threads && find . -type f | cut -c3- | sort) >found.txt
    check "full disk ($threads): the files of the lines printed" cmp -s printed.txt found.txt
done

finish
