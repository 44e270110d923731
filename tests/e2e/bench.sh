#!/usr/bin/env bash
# The end-to-end figures of `make bench`, under a private Xvfb and keyring.
# Usage: tests/e2e/bench.sh <build-dir> [runs]      (the build configured with -DQUORVANT_BUILD_BENCH=ON)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: tests/e2e/bench.sh <build-dir> [runs]}
binary="$build/tests/e2e/quorvant_e2e_bench"
if [ ! -x "$binary" ]; then
  echo "tests/e2e/bench.sh: $binary is missing; configure with -DQUORVANT_BUILD_BENCH=ON and build it" >&2
  exit 1
fi
exec "$here/../host/with-xvfb.sh" "$here/../host/with-keyring.sh" "$binary" "${2:-7}"
