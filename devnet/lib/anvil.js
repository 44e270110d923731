// Starts the anvil binary from the npm platform package. Kept free of heavy imports so that the chain can boot
// while the rest of the devnet is still loading.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';

const require = createRequire(import.meta.url);

export const CHAIN_ID = 4663;
const SETPRIV = '/usr/bin/setpriv';
/// Far below the UserOperation's fixed 1 gwei max fee, so the EntryPoint never finds the fee cap too low.
export const BASE_FEE_WEI = 1_000_000n;

/// The anvil binary shipped by the npm platform package; the package's wrapper script only as a fallback.
export function anvilBinary() {
  const arch = process.arch === 'x64' ? 'amd64' : process.arch;
  try {
    const candidate = require.resolve(`@foundry-rs/anvil-${process.platform}-${arch}/bin/anvil`);
    if (existsSync(candidate)) return candidate;
  } catch {
    // fall through to the wrapper
  }
  return join(dirname(require.resolve('@foundry-rs/anvil/package.json')), 'bin.mjs');
}

/// Starts anvil on 127.0.0.1 (port 0 = any free port). Resolves with { child, port } once it listens; rejects
/// when it exits or fails first.
export function startAnvil({ port = 8545, verbose = false } = {}) {
  const args = [
    '--host', '127.0.0.1',
    '--port', String(port),
    '--chain-id', String(CHAIN_ID),
    '--accounts', '0',
    '--base-fee', String(BASE_FEE_WEI),
    '--hardfork', 'cancun',
  ];
  // Where util-linux's setpriv exists, anvil gets SIGKILL when its parent dies, even by SIGKILL; setpriv execs
  // anvil in place, so the child's PID is anvil's.
  const [command, commandArgs] = existsSync(SETPRIV)
    ? [SETPRIV, ['--pdeathsig', 'KILL', '--', anvilBinary(), ...args]]
    : [anvilBinary(), args];
  const child = spawn(command, commandArgs, { stdio: ['ignore', 'pipe', 'pipe'] });
  return new Promise((resolve, reject) => {
    let seen = '';
    let settled = false;
    let stderrTail = '';
    child.stdout.on('data', (chunk) => {
      const text = chunk.toString();
      if (verbose) process.stderr.write(text);
      if (settled) return;
      seen = (seen + text).slice(-4096);
      const m = seen.match(/Listening on 127\.0\.0\.1:(\d+)/);
      if (m) {
        settled = true;
        resolve({ child, port: Number(m[1]) });
      }
    });
    child.stderr.on('data', (chunk) => {
      if (verbose) process.stderr.write(chunk);
      stderrTail = (stderrTail + chunk.toString()).slice(-2048);
    });
    child.on('error', (err) => {
      if (!settled) {
        settled = true;
        reject(err);
      }
    });
    child.on('exit', (code, signal) => {
      if (!settled) {
        settled = true;
        reject(new Error(`anvil exited before listening (code ${code}, signal ${signal}): ${stderrTail.trim()}`));
      }
    });
  });
}
