#!/bin/bash
# The real kwv program's delta and apply: a round trip byte for byte, outputs written whole or not
# at all (a refused delta leaves OUT as it was and no temporary file), OUT replacing OLD itself,
# a delta cut short or whose header's record of the target disagrees refused, one without the
# record applied with a warning, and the messages and exit statuses of the failures.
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
check "apply: no warning" [ ! -s err.txt ]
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

# The header records the target's length and Adler-32: magic, indicator, the record's length, and
# the record ("kwv target " and 20 digits of length, " adler32 " and 8 of checksum): 54 bytes.
header=54
# Three windows of 8 MiB, and the delta cut after its second: the delta of the first 16 MiB alone
# (every window coded on its own) ends where the whole one's second window does.
for _ in 1 2 3 4 5 6 7; do cat old.bin; done | head -c 20000100 >big.bin
head -c 16777216 big.bin >big16.bin
run_err delta old.bin big.bin big.delta
run_err delta old.bin big16.bin big16.delta
head -c "$(stat -c %s big16.delta)" big.delta >two-of-three.delta
run_err apply old.bin two-of-three.delta fresh.bin
check "delta cut after a window: status 1" [ "$status" -eq 1 ]
check "delta cut after a window: says what is missing" [ "$(cat err.txt)" = "ERROR: two-of-three.delta: the delta ends after 2 windows and 16777216 bytes of the 20000100 its header records: 3222884 bytes are missing" ]
check "delta cut after a window: no OUT" [ ! -e fresh.bin ]
check "delta cut after a window: no temporary file left" no_temporary_files
head -c $header big.delta >header.delta
run_err apply old.bin header.delta fresh.bin
check "header alone: status 1 and what is missing" [ "$status" -eq 1 -a "$(cat err.txt)" = "ERROR: header.delta: the delta ends after 0 windows and 0 bytes of the 20000100 its header records: 20000100 bytes are missing" ]
check "header alone: no OUT" [ ! -e fresh.bin ]
run_err apply old.bin big.delta big.out
check "three windows whole: status 0" [ "$status" -eq 0 ]
check "three windows whole: byte for byte" cmp -s big.out big.bin

# A record that disagrees with what the windows make: its length, its checksum (written over).
cp new.delta long.delta
printf '%020d' $(($(stat -c %s new.bin) + 1)) | dd of=long.delta bs=1 seek=17 conv=notrunc 2>/dev/null
run_err apply old.bin long.delta fresh.bin
check "record longer than the target: refused, naming it" [ "$status" -eq 1 -a "$(cat err.txt)" = "ERROR: long.delta: the delta ends after 1 windows and $(stat -c %s new.bin) bytes of the $(($(stat -c %s new.bin) + 1)) its header records: 1 bytes are missing" ]
cp new.delta short.delta
printf '%020d' $(($(stat -c %s new.bin) - 1)) | dd of=short.delta bs=1 seek=17 conv=notrunc 2>/dev/null
run_err apply old.bin short.delta fresh.bin
check "record shorter than the target: refused, naming it" grep -q "^ERROR: short.delta: window 1 (target byte 0): its $(stat -c %s new.bin) bytes run past the $(($(stat -c %s new.bin) - 1)) its header records for the target$" err.txt
cp new.delta sum.delta
printf '00000000' | dd of=sum.delta bs=1 seek=46 conv=notrunc 2>/dev/null
run_err apply old.bin sum.delta fresh.bin
check "record of another checksum: refused, naming it" grep -q '^ERROR: sum.delta: the target.s Adler-32 is [0-9a-f]\{8\} where the delta.s header records 00000000$' err.txt
check "a record that disagrees: no OUT" [ ! -e fresh.bin ]
{ cat new.delta; printf '\0'; } >trailing.delta
run_err apply old.bin trailing.delta fresh.bin
check "a byte after the last window: refused" grep -q '^ERROR: trailing.delta: window 2 (target byte [0-9]*): the delta ends in a window header$' err.txt

# A delta without the record, as other tools write it (the header's indicator says nothing
# follows): applied, with a warning.
{ printf '\xd6\xc3\xc4\x00\x00'; tail -c +$((header + 1)) new.delta; } >other-tool.delta
run_err apply old.bin other-tool.delta other.out
check "a delta without the record: status 0" [ "$status" -eq 0 ]
check "a delta without the record: byte for byte" cmp -s other.out new.bin
check "a delta without the record: one warning" [ "$(cat err.txt)" = "Warning: other-tool.delta records no length or checksum of its target: its end cannot be checked" ]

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
