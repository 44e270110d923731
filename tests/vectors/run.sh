#!/bin/sh
# Generates the reference vectors with node (viem, @noble/curves), then runs the given test
# binary on them. Usage: run.sh <test-binary> [gtest args...]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ ! -d "$here/node_modules/viem" ] || [ ! -d "$here/node_modules/@noble/curves" ]; then
  echo "tests/vectors: node_modules is missing; run 'make deps'" >&2
  exit 1
fi
out=$(mktemp)
trap 'rm -f "$out"' EXIT
node "$here/generate.mjs" "${VECTOR_COUNT:-256}" "${VECTOR_SEED:-quorvant-4663}" > "$out"
VECTORS_FILE="$out" "$@"
