#!/usr/bin/env bash
# The end-to-end figures of `make bench`, under a private Xvfb and keyring: start-up beside a
# bare web view, then the transfers and the asset sizes.
# Usage: tests/e2e/bench.sh <build-dir> [runs]      (the build configured with -DQUORVANT_BUILD_BENCH=ON)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: tests/e2e/bench.sh <build-dir> [runs]}
runs=${2:-7}
for binary in "$build/tests/e2e/quorvant_startup_bench" "$build/tests/e2e/quorvant_e2e_bench"; do
  if [ ! -x "$binary" ]; then
    echo "tests/e2e/bench.sh: $binary is missing; configure with -DQUORVANT_BUILD_BENCH=ON and build it" >&2
    exit 1
  fi
done
bare=$(mktemp)
trap 'rm -f "$bare"' EXIT
wrap=("$here/../host/with-xvfb.sh" "$here/../host/with-keyring.sh")
"${wrap[@]}" "$build/tests/e2e/quorvant_startup_bench" "$runs" "$bare"
"${wrap[@]}" "$build/tests/e2e/quorvant_e2e_bench" "$runs" "$bare"
