#!/bin/bash
# The real kwv program's delta and apply: a round trip byte for byte, outputs written whole or not
# at all (a refused delta leaves OUT as it was and no temporary file), OUT replacing OLD itself,
# and the messages and exit statuses of the failures.
# Usage: kwv_delta_program.sh KWV [RUNNER]
set -u
kwv=$1
runner=${2:-}
name=kwv_delta_program
source "$(dirname "$0")/check.sh"
run() { $runner "$@"; }
# Runs kwv with standard error into err.txt (line ends as Linux writes them); status in $status.
run_err() { run "$kwv" "$@" >out.txt 2>err.txt; status=$?; sed -i 's/\r$//' err.txt; }
no_temporary_files() { [ -z "$(ls | grep -i '^~kwv')" ]; }

head -c 3000000 /dev/urandom >old.bin
{ head -c 1000000 old.bin; printf 'inserted'; tail -c 1500000 old.bin; head -c 4000 old.bin; } >new.bin

run_err delta old.bin new.bin new.delta
check "delta: status 0" [ "$status" -eq 0 ]
check "delta: small" [ "$(stat -c %s new.delta)" -lt 20000 ]
run_err apply old.bin new.delta out.bin
check "apply: status 0" [ "$status" -eq 0 ]
check "apply: byte for byte" cmp -s out.bin new.bin
check "apply: no temporary file left" no_temporary_files

cp old.bin same.bin
run_err apply same.bin new.delta same.bin
check "apply over OLD itself: status 0" [ "$status" -eq 0 ]
check "apply over OLD itself: byte for byte" cmp -s same.bin new.bin

cp new.bin self.bin
run_err delta old.bin self.bin self.bin
check "DELTA over NEW itself: status 0" [ "$status" -eq 0 ]
run_err apply old.bin self.bin self.out
check "DELTA over NEW itself: the delta of NEW" cmp -s self.out new.bin

# A delta made for another OLD: every window's checksum tells.
printf 'kept' >kept.bin
head -c 3000000 /dev/zero >other.bin
run_err apply other.bin new.delta kept.bin
check "wrong OLD: status 1" [ "$status" -eq 1 ]
check "wrong OLD: says why" grep -q '^ERROR: new.delta: window 1 (target byte 0): Adler-32 checksum' err.txt
check "wrong OLD: OUT as it was" [ "$(cat kept.bin)" = kept ]
check "wrong OLD: no temporary file left" no_temporary_files

head -c $(($(stat -c %s new.delta) - 5)) new.delta >cut.delta
run_err apply old.bin cut.delta fresh.bin
check "delta cut short: status 1" [ "$status" -eq 1 ]
check "delta cut short: says why" grep -q '^ERROR: cut.delta: window 1 (target byte 0): the delta ends in a window$' err.txt
check "delta cut short: no OUT" [ ! -e fresh.bin ]
check "delta cut short: no temporary file left" no_temporary_files

run_err apply old.bin new.bin fresh.bin
check "not a delta: says why" [ "$(cat err.txt)" = "ERROR: new.bin: not a VCDIFF delta (bad magic)" ]
run_err delta nowhere.bin new.bin x.delta
check "missing OLD: status 1 and the path" [ "$status" -eq 1 -a "$(cat err.txt)" = "ERROR: could not open nowhere.bin" ]
check "missing OLD: no DELTA" [ ! -e x.delta ]
run_err apply old.bin nowhere.delta x.bin
check "missing DELTA: the path" [ "$(cat err.txt)" = "ERROR: could not open nowhere.delta" ]

run_err delta old.bin new.bin
check "too few operands: usage error" [ "$status" -eq 2 -a "$(head -1 err.txt)" = "ERROR: too few arguments" ]
run_err apply --offset 5 old.bin new.delta out.bin
check "--offset: usage error" [ "$status" -eq 2 -a "$(head -1 err.txt)" = "ERROR: unknown option --offset" ]
run_err help apply
check "help apply: the usage" grep -q '^Usage: kwv apply OLD DELTA OUT' out.txt
check "help apply: no archive note" [ -z "$(grep ARCHIVE out.txt)" ]

# Standard output that takes nothing: the summary line is lost, and that is a failure.
to_full_device run "$kwv" delta old.bin new.bin full.delta
output_failure_reported "delta"

finish
