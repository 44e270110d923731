// Packs lib/ and the libraries it uses into one module, .cache/devnet.mjs. Loading one file instead of the
// hundreds that viem spreads over roughly halves the start-up time. devnet/start uses the pack only while it is
// newer than every source it was made from, and the sources otherwise.
import { mkdirSync, readdirSync, renameSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const libDir = join(root, 'lib');
// Sits one folder below the devnet like lib/, so its own paths (contracts/, .cache/, node_modules/) still resolve.
export const PACK = join(root, '.cache', 'devnet.mjs');

function sources() {
  return [...readdirSync(libDir).filter((f) => f.endsWith('.js')).map((f) => join(libDir, f)), join(root, 'package-lock.json')];
}

/// True when the pack exists and no source is newer.
export function packIsFresh() {
  try {
    const built = statSync(PACK).mtimeMs;
    return sources().every((file) => statSync(file).mtimeMs < built);
  } catch {
    return false;
  }
}

export async function buildPack() {
  const { build } = await import('esbuild');
  const result = await build({
    entryPoints: [join(libDir, 'devnet.js')],
    bundle: true,
    platform: 'node',
    format: 'esm',
    target: 'node20',
    // solc is loaded only to recompile changed contracts; it stays a plain package.
    external: ['solc'],
    write: false,
    logLevel: 'warning',
  });
  mkdirSync(dirname(PACK), { recursive: true });
  const tmp = `${PACK}.${process.pid}.tmp`;
  writeFileSync(tmp, result.outputFiles[0].contents);
  renameSync(tmp, PACK);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  try {
    await buildPack();
    console.log(`packed ${PACK}`);
  } catch (err) {
    // Installed without dev dependencies: devnet/start runs from the sources, only slower.
    if (err?.code !== 'ERR_MODULE_NOT_FOUND') throw err;
    console.log('esbuild is not installed; devnet/start will load lib/ directly');
  }
}
