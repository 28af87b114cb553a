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

# Links planted in the output folder: a file link, a dangling link, a folder link and a second
# name of a file outside. Each entry that would be written through one is refused by name, the
# others are written, status 1; nothing outside changes or appears, with one thread or many.
plant_links() {  # plant_links FOLDER: the links in FOLDER, fresh, and the files outside
    rm -rf "$1" outside && mkdir -p "$1" outside/folder && printf secret >outside/secret.txt
    ln -s ../outside/secret.txt "$1/a.txt" && ln -s ../outside/made.txt "$1/made.txt"
    ln -s ../outside/folder "$1/maps" && ln outside/secret.txt "$1/second.txt"
}
mkdir -p links/maps && printf A >links/a.txt && printf M >links/made.txt && printf S >links/second.txt
printf B >links/maps/b.txt && printf P >links/plain.txt
$runner "$pack_program" -q links.kwv links/ || exit 1
refused_lines() { tr -d '\r' <err.txt | sort; }
for threads in -j1 -j8; do
    plant_links linked
    $runner "$unpack_program" $threads -q links.kwv linked >out.txt 2>err.txt; status=$?
    check "links ($threads): status 1" [ "$status" -eq 1 ]
    check "links ($threads): each refused by name" [ "$(refused_lines)" = "$(printf 'ERROR: linked\\%s is a link, or leads through one; not written\n' a.txt made.txt maps\\b.txt second.txt | sort)" ]
    check "links ($threads): the others written" [ "$(cat linked/plain.txt)" = P ]
    check "links ($threads): nothing outside changed" [ "$(find outside | sort | tr '\n' ' ')" = "outside outside/folder outside/secret.txt " -a "$(cat outside/secret.txt)" = secret ]
done

# Standard output that takes nothing: the files are written all the same, and the failure named.
for target in to_full_device to_closed_pipe; do
    rm -rf out
    $target $runner "$unpack_program" data.kwv out
    output_failure_reported "standard output ($target)"
    check "standard output ($target): files written" cmp -s data/maps/big.bin out/maps/big.bin
done

# A full disk, made real with a file-size limit. With one thread and with many: the message, and
# nothing past the file that could not be written: the files and folders are those of the lines
# printed, and a file the folder held before is as it was unless its entry's line was printed.
for i in $(seq 40); do printf 'entry %s' "$i" >"data/maps/after$i.txt"; done
for i in $(seq 20); do mkdir -p "data/later$((i % 4))" && printf 'later %s' "$i" >"data/later$((i % 4))/n$i.txt"; done
$runner "$pack_program" -q data.kwv data/ || exit 1
printed_paths() { tr -d '\r' <out.txt | cut -d' ' -f1 | tr '\\' / | sort; }
for threads in -j1 -j4; do
    for start in empty held; do
        rm -rf full && mkdir full
        if [ $start = held ]; then
            mkdir -p full/maps
            for i in $(seq 40); do printf 'held' >"full/maps/after$i.txt"; done
        fi
        ( ulimit -f 64; trap '' XFSZ; $runner "$unpack_program" $threads data.kwv full >out.txt 2>err.txt ); status=$?
        what="full disk ($threads, $start folder)"
        check "$what: status 1" [ "$status" -eq 1 ]
        check "$what: message names the file" grep -q "ERROR: could not write full.maps.big.bin" err.txt
        if [ $start = empty ]; then
            printed_paths >printed.txt
            (cd full && find . -type f | cut -c3- | sort) >found.txt
            check "$what: the files of the lines printed" cmp -s printed.txt found.txt
            while read -r f; do while [ "$f" != "${f%/*}" ]; do f=${f%/*}; echo "$f"; done; done <printed.txt | sort -u >folders.txt
            (cd full && find . -mindepth 1 -type d | cut -c3- | sort) >found.txt
            check "$what: the folders of the lines printed" cmp -s folders.txt found.txt
        else
            for i in $(seq 40); do
                expected=held
                printed_paths | grep -qx "maps/after$i.txt" && expected="entry $i"
                [ "$(cat "full/maps/after$i.txt" 2>/dev/null)" = "$expected" ] || { echo "after$i.txt: $(cat "full/maps/after$i.txt" 2>&1)"; false; }
            done >held.txt
            check "$what: a file held before is as it was unless its line was printed" [ ! -s held.txt ]
        fi
    done
done

finish
