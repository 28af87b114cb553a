#!/bin/bash
# The real kwv program: exit statuses, cat byte for byte through a pipe (no text mode on Windows),
# list --json read back by jq, and the progress line only on a terminal (on Linux, under script(1)).
# Usage: kwv_program.sh KWV KWVPACK [RUNNER]
set -u
kwv=$1 pack=$2
runner=${3:-}
name=kwv_program
source "$(dirname "$0")/check.sh"
run() { $runner "$@"; }

mkdir -p data/maps && printf 'alpha' >data/A.txt && : >data/maps/empty.dat
head -c 2000000 /dev/urandom >data/maps/big.bin
run "$pack" -q data.kwv data/ || exit 1
head -c 1114112 /dev/zero >qvrt_uk_patch1.exe && cat data.kwv >>qvrt_uk_patch1.exe

run "$kwv" cat qvrt_uk_patch1.exe MAPS/BIG.BIN >big.out; status=$?
check "cat: status 0" [ "$status" -eq 0 ]
check "cat: byte for byte" cmp -s big.out data/maps/big.bin
run "$kwv" cat data.kwv 'maps\empty.dat' >empty.out; status=$?
check "cat empty entry: nothing" [ "$status" -eq 0 -a ! -s empty.out ]

run "$kwv" list --json qvrt_uk_patch1.exe >list.json; status=$?
check "list --json: status 0" [ "$status" -eq 0 ]
check "list --json: parses" jq -e . list.json
field() { jq -r "$1" list.json | tr -d '\r' | tr '\n' ' '; }
check "list --json: names in archive order" [ "$(field '.entries[].name')" = 'A.txt maps\big.bin maps\empty.dat ' ]
check "list --json: sizes" [ "$(field '.entries[].size')" = '5 2000000 0 ' ]
check "list --json: kinds and block sizes" [ "$(field '.entries[] | "\(.kind)/\(.block_size)"')" = 'blocks/16384 blocks/16384 blocks/16384 ' ]
check "list --json: where the payload begins" [ "$(field .offset)" = '1114112 ' ]
check "list --json: totals add up" [ "$(field '[.total.size, .total.stored] == [([.entries[].size] | add), ([.entries[].stored] | add)]')" = 'true ' ]
check "list --json: ratio" [ "$(field '.entries[1].ratio == (.entries[1].stored / .entries[1].size * 10000 | round / 10000)')" = 'true ' ]

run "$kwv" >out.txt 2>&1; status=$?
check "no command: usage error" [ "$status" -eq 2 ]
run "$kwv" list nowhere.kwv >out.txt 2>&1; status=$?
sed -i 's/\r$//' out.txt
check "missing archive: failure named" [ "$status" -eq 1 -a "$(cat out.txt)" = "ERROR: could not open nowhere.kwv" ]
run "$kwv" help >out.txt 2>&1; status=$?
check "help: status 0" [ "$status" -eq 0 ]

# extract writes through no link in its output folder: a file link, a dangling link, a folder
# link and a second name of a file outside are each refused by name, status 1, nothing outside
# changed or made.
mkdir -p links/maps && printf A >links/a.txt && printf M >links/made.txt && printf S >links/second.txt
printf B >links/maps/b.txt && printf P >links/plain.txt && run "$pack" -q links.kwv links/ || exit 1
mkdir -p linked outside/folder && printf secret >outside/secret.txt
ln -s ../outside/secret.txt linked/a.txt && ln -s ../outside/made.txt linked/made.txt
ln -s ../outside/folder linked/maps && ln outside/secret.txt linked/second.txt
run "$kwv" extract links.kwv -o linked >out.txt 2>err.txt; status=$?
check "extract through links: status 1" [ "$status" -eq 1 ]
check "extract through links: each refused by name" [ "$(tr -d '\r' <err.txt | sort)" = "$(printf 'ERROR: linked\\%s is a link, or leads through one; not written\n' a.txt made.txt maps\\b.txt second.txt | sort)" ]
check "extract through links: the others written" [ "$(cat linked/plain.txt)" = P ]
check "extract through links: nothing outside changed" [ "$(find outside | sort | tr '\n' ' ')" = "outside outside/folder outside/secret.txt " -a "$(cat outside/secret.txt)" = secret ]

# Standard output that takes nothing, for every command that writes to it.
printf 'alpha2' >data/A.txt && run "$pack" -q data2.kwv data/ || exit 1
for target in to_full_device to_closed_pipe; do
    for command in "list data.kwv" "list --json data.kwv" "test data.kwv" "cat data.kwv maps/big.bin" \
        "cat data.kwv A.txt" "diff data.kwv data2.kwv" "extract data.kwv -o extracted" "help" "help list"; do
        $target run "$kwv" $command
        output_failure_reported "$command ($target)"
    done
done

# Progress: the reader of standard output waits a second, so the work takes more than a moment.
slow_cat() { run "$kwv" cat data.kwv maps/big.bin | (sleep 1; cat >/dev/null); }
slow_cat 2>err.txt
check "progress: never into a file" [ -z "$(tr -d '\n' <err.txt)" ]
if [ -z "$wine" ] && command -v script >/dev/null; then
    export -f slow_cat run && export kwv runner
    SHELL=/bin/bash script -qec slow_cat /dev/null >tty.txt </dev/null  # bash: sh drops exported functions
    check "progress: on a terminal" grep -q "MB of 2.0 MB" tty.txt
    check "progress: one line, erased at the end" [ "$(tr -cd '\n' <tty.txt)" = "" -a "$(tail -c 1 tty.txt)" = $'\r' ]
fi

finish
