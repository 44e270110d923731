// Measures what the devnet promises: start-up time of devnet/start (spawn to READY line) and the latency of a
// relayed UserOperation (POST /v1/bundler/userop until the answer, the operation mined). Timings live here,
// never in the tests. Usage: node bench/latency.js [starts] [operations]
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseEther } from 'viem';
import {
  bearer, call, chainNonce, entryPointHash, ethTransferCall, joinSignatures, newKey, shardSign, startTestDevnet,
  userOp, userOpToJson, ENTRY_POINT_ADDRESS,
} from '../test/helpers.js';

const START = join(dirname(fileURLToPath(import.meta.url)), '..', 'start');
const starts = Number(process.argv[2] ?? 5);
const operations = Number(process.argv[3] ?? 50);

function summary(label, samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  console.log(`${label}: n=${sorted.length} min=${sorted[0].toFixed(1)} ms median=${at(0.5).toFixed(1)} ms p90=${at(0.9).toFixed(1)} ms max=${sorted.at(-1).toFixed(1)} ms`);
}

async function startOnce() {
  const t0 = performance.now();
  const child = spawn(START, ['--rpc-port', '0', '--service-port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  for await (const chunk of child.stdout) {
    out += chunk;
    if (out.includes('\n')) break;
  }
  const elapsed = performance.now() - t0;
  if (!out.startsWith('READY ')) throw new Error(`no READY line: ${out}`);
  child.kill('SIGTERM');
  await once(child, 'exit');
  return elapsed;
}

const startSamples = [];
for (let i = 0; i < starts; i++) startSamples.push(await startOnce());
summary('devnet/start to READY', startSamples);

const devnet = await startTestDevnet();
try {
  const base = devnet.ready.service;
  const shardA = newKey();
  const reg = await call(base, 'POST', '/v1/wallets', {
    body: { address: shardA.address, shardAAddress: shardA.address, shardCAddress: newKey().address },
  });
  await call(base, 'POST', '/dev/faucet', { body: { address: reg.json.address, eth: '10', usdg: '0' } });
  const to = newKey().address;
  const relay = [];
  const whole = [];
  for (let i = 0; i < operations; i++) {
    const t0 = performance.now();
    const op = userOp(reg.json.address, await chainNonce(devnet.chain, reg.json.address), ethTransferCall(to, parseEther('0.001')));
    const hash = await entryPointHash(devnet.chain, op);
    const cosign = await call(base, 'POST', `/v1/wallets/${reg.json.address}/cosign`, { body: { userOpHash: hash }, headers: bearer(reg.json.apiKey) });
    op.signature = joinSignatures(await shardSign(shardA, hash), cosign.json.signatureB);
    const t1 = performance.now();
    const r = await call(base, 'POST', '/v1/bundler/userop', { body: { userOp: userOpToJson(op), entryPoint: ENTRY_POINT_ADDRESS } });
    const t2 = performance.now();
    if (r.status !== 200) throw new Error(r.text);
    relay.push(t2 - t1);
    whole.push(t2 - t0);
  }
  summary('relayed UserOperation (submit to answer, mined)', relay);
  summary('nonce + hash + co-sign + relay', whole);
} finally {
  await devnet.stop();
}
