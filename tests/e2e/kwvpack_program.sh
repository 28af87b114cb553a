#!/bin/bash
# The real kwvpack program: exit statuses, what it prints, and what a failure leaves on disk.
# Usage: kwvpack_program.sh PROGRAM [RUNNER]   (RUNNER runs a program of another machine: wine, qemu-user)
set -u
program=$1
runner=${2:-}
name=kwvpack_program
source "$(dirname "$0")/check.sh"

kwvpack() { $runner "$program" "$@"; }
# Windows programs end their lines with CR LF.
run() { kwvpack "$@" >out.txt 2>err.txt; status=$?; sed -i 's/\r$//' out.txt err.txt; }
no_temporary_files() { [ -z "$(find . -name '~kwv*')" ]; }

mkdir -p data/sub && printf 'alpha' >data/a.txt && printf 'beta' >data/sub/b.txt

run
check "no arguments: status 1" [ "$status" -eq 1 ]
check "no arguments: usage on standard output" grep -q '^Syntax: .* \[switches\] file.kwv name1 \[name2 ...\]$' out.txt
check "no arguments: nine usage lines" [ "$(wc -l <out.txt)" -eq 9 ]

run -x a.kwv data/
check "unknown switch: status 1, no archive" [ "$status" -eq 1 -a ! -e a.kwv ]

run a.kwv data/
check "pack: status 0" [ "$status" -eq 0 ]
check "pack: progress" grep -qx 'data/sub\\b.txt->sub\\b.txt 4->20' out.txt
check "pack: total" grep -qx 'Total files:                             2' out.txt
cp a.kwv good.kwv

run a.kwv data/ nosuchfile
check "missing input: status 1" [ "$status" -eq 1 ]
check "missing input: reported" grep -qx 'ERROR: could not open nosuchfile' err.txt
check "missing input: old archive kept" cmp -s a.kwv good.kwv
check "missing input: no temporary file" no_temporary_files

printf 'not a folder' >plain.txt
run a.kwv data/ plain.txt/
check "bad path: status 1" [ "$status" -eq 1 ]
check "bad path: message" grep -qx 'Error: bad path plain.txt/' err.txt
check "bad path: old archive kept" cmp -s a.kwv good.kwv
check "bad path: no temporary file" no_temporary_files

# A named pipe among the inputs (Linux only): reported as an input that cannot be opened, at once,
# where opening it used to wait forever for a writer. The exit status is not what is checked here.
if [ -z "$wine" ]; then
  mkdir -p data2 && printf 'gamma' >data2/c.txt && mkfifo data2/pipe
  timeout 20 $runner "$program" a2.kwv data2/ >out.txt 2>err.txt; status=$?
  check "named pipe: no hang" [ "$status" -ne 124 ]
  check "named pipe: message" grep -qx 'ERROR: could not open data2/pipe' err.txt
  check "named pipe: no temporary file" no_temporary_files
  rm -rf data2 a2.kwv a2.kwv.kwvtmp
fi

# Files whose names Windows keeps for devices, made on the Linux side: Windows would open the
# device (an empty read for nul.txt, a wait on a port for COM1), and no extractor writes them. Each
# is reported, at once, and no archive is put in place.
mkdir -p data3/sub && printf 'gamma' >data3/c.txt && printf 'not empty' >data3/nul.txt && printf 'port' >data3/sub/COM1
timeout 20 $runner "$program" a.kwv data3/ >out.txt 2>err.txt; status=$?
sed -i 's/\r$//' out.txt err.txt
check "device names: no hang" [ "$status" -ne 124 ]
check "device names: status 1" [ "$status" -eq 1 ]
check "device names: each reported" [ "$(grep -c '^ERROR: could not open data3/.*is no name Windows can hold' err.txt)" -eq 2 ]
check "device names: old archive kept" cmp -s a.kwv good.kwv
check "device names: no temporary file" no_temporary_files
rm -rf data3
# An empty folder of such a name, which -e would record (Linux: wine opens the device's path).
if [ -z "$wine" ]; then
  mkdir -p data4/nul && printf 'gamma' >data4/c.txt
  run -e a.kwv data4/
  check "device-named empty folder: status 1" [ "$status" -eq 1 ]
  check "device-named empty folder: reported" grep -q '^ERROR: could not open data4/nul\\: nul\\ is no name Windows can hold' err.txt
  check "device-named empty folder: old archive kept" cmp -s a.kwv good.kwv
  rm -rf data4
fi

# Standard output that takes nothing: the archive is written all the same, and the failure named.
for target in to_full_device to_closed_pipe; do
    rm -f out.kwv
    $target kwvpack out.kwv data/
    output_failure_reported "standard output ($target)"
    check "standard output ($target): archive written" [ -s out.kwv ]
done

# A full disk, made real with a file-size limit: writes past it fail with EFBIG.
head -c 3000000 /dev/urandom >data/big.bin
( ulimit -f 1024; trap '' XFSZ; kwvpack -q a.kwv data/ >out.txt 2>err.txt ); status=$?
sed -i 's/\r$//' err.txt
check "full disk: status 1" [ "$status" -eq 1 ]
check "full disk: message names the archive" grep -qx 'ERROR: could not write output file a.kwv' err.txt
check "full disk: old archive kept" cmp -s a.kwv good.kwv
check "full disk: no temporary file" no_temporary_files

finish
