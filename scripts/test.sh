#!/bin/bash
# Installs what is missing, builds every preset and runs every test: Linux natively, Linux under
# AddressSanitizer and UndefinedBehaviorSanitizer, Linux under ThreadSanitizer, Windows x86_64 under
# wine64, the Windows i686 programs' resources (this machine runs no 32-bit programs), Linux i386
# under qemu-i386-static (the product's 32-bit data model), and every fuzz target for a minute on
# its corpus (a regression check: the long runs are a benchmark, see docs/building-and-testing.md).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build test fuzz

for preset in native asan tsan win64 win32 i386 fuzz; do
  echo "== build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

failed=()
for preset in native asan tsan win64 win32 i386; do
  echo "== test $preset"
  ctest --preset "$preset" || failed+=("$preset")
done
# Inputs of gigabytes (sparse files), kept out of the presets above.
for preset in native-slow win64-slow; do
  echo "== test $preset"
  ctest --preset "$preset" || failed+=("$preset")
done
echo "== fuzz, 60 seconds per target"
bash fuzz/run.sh 60 || failed+=(fuzz)
if [ ${#failed[@]} -ne 0 ]; then
  echo "tests failed in: ${failed[*]}"
  exit 1
fi
echo "all tests passed (native, asan, tsan, win64, win32 resources, i386, the slow ones, fuzz)"
