#!/bin/bash
# Makes, on the host, the entries a Windows test program cannot make for itself under wine: links
# to a file and to a folder, a dangling link and a named pipe, beside a plain file and folder. The
# listing test of platform_tests reads them, natively and under wine alike.
# Usage: make_special_entries.sh FOLDER
set -eu
folder=$1
rm -rf "$folder"
mkdir -p "$folder/outside/folder" "$folder/listed/folder"
printf 'target' >"$folder/outside/file.txt"
printf 'plain' >"$folder/listed/plain.txt"
ln -s ../outside/file.txt "$folder/listed/file_link"
ln -s ../outside/folder "$folder/listed/folder_link"
ln -s ../outside/missing "$folder/listed/dangling_link"
mkfifo "$folder/listed/pipe"
