// Prints the C++ benchmark results beside the viem timings.
// Usage: node compare.mjs <google-benchmark.json> <bench.mjs output>
import { readFileSync } from 'node:fs';

const cpp = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const js = JSON.parse(readFileSync(process.argv[3], 'utf8'));
const toNs = { ns: 1, us: 1e3, ms: 1e6, s: 1e9 };

const rows = [['operation', 'C++ (ns/op)', 'viem (ns/op)', 'C++ faster by']];
for (const b of cpp.benchmarks) {
  const ours = b.real_time * toNs[b.time_unit];
  const theirs = js[b.name];
  rows.push([b.name, ours.toFixed(0), theirs === undefined ? '-' : theirs.toFixed(0),
    theirs === undefined ? '-' : `${(theirs / ours).toFixed(1)}x`]);
}
const widths = rows[0].map((_, i) => Math.max(...rows.map((r) => r[i].length)));
for (const r of rows) console.log(r.map((c, i) => (i === 0 ? c.padEnd(widths[i]) : c.padStart(widths[i]))).join('  '));
