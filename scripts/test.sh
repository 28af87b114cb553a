#!/bin/bash
# Installs what is missing, builds every preset and runs every test: Linux natively, Linux under
# AddressSanitizer and UndefinedBehaviorSanitizer, Linux under ThreadSanitizer, Windows x86_64 under
# wine64; Windows i686 is built and linked only (this machine runs no 32-bit programs).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build test

for preset in native asan tsan win64 win32; do
  echo "== build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

failed=()
for preset in native asan tsan win64; do
  echo "== test $preset"
  ctest --preset "$preset" || failed+=("$preset")
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "tests failed in: ${failed[*]}"
  exit 1
fi
echo "all tests passed (native, asan, tsan, win64; win32 built)"
