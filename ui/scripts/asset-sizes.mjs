// Prints the stored (Brotli) and served sizes of the built page, as the asset table will
// hold them, and fails when the budget is exceeded. Run after `npm run build`.
import { brotliCompressSync, constants } from 'node:zlib';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const DIST = join(dirname(fileURLToPath(import.meta.url)), '..', 'dist');
const STORED_BUDGET = 60 * 1024;
const SERVED_BUDGET = 200 * 1024;

function walk(dir) {
  return readdirSync(dir).flatMap((name) => {
    const p = join(dir, name);
    return statSync(p).isDirectory() ? walk(p) : [p];
  });
}

let stored = 0;
let served = 0;
const rows = [];
for (const file of walk(DIST).sort()) {
  const bytes = readFileSync(file);
  const packed = brotliCompressSync(bytes, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length },
  });
  stored += packed.length;
  served += bytes.length;
  rows.push([`/${relative(DIST, file)}`, packed.length, bytes.length]);
}
const width = Math.max(...rows.map((r) => r[0].length), 5);
console.log(`${'asset'.padEnd(width)}  ${'stored'.padStart(8)}  ${'served'.padStart(8)}`);
for (const [name, s, v] of rows) console.log(`${name.padEnd(width)}  ${String(s).padStart(8)}  ${String(v).padStart(8)}`);
console.log(`${'total'.padEnd(width)}  ${String(stored).padStart(8)}  ${String(served).padStart(8)}`);
console.log(`budget: stored ${stored} of ${STORED_BUDGET} bytes, served ${served} of ${SERVED_BUDGET} bytes`);
if (stored > STORED_BUDGET || served > SERVED_BUDGET) {
  console.error('asset budget exceeded');
  process.exit(1);
}
