// devnet/start as other tests use it: a child process on chosen ports that prints READY and stops with its
// children on SIGTERM.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';
import { call } from './helpers.js';

const START = join(dirname(fileURLToPath(import.meta.url)), '..', 'start');

/// Starts devnet/start and resolves with the child and its READY record (or rejects with what it printed).
function launch(args) {
  const child = spawn(START, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  child.stderr.on('data', (d) => { err += d; });
  const ready = new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => {
      out += d;
      const line = out.split('\n').find((l) => l.startsWith('READY '));
      if (line) resolve(JSON.parse(line.slice('READY '.length)));
    });
    child.on('exit', (code) => reject(new Error(`exited ${code}: ${err}`)));
  });
  return { child, ready, output: () => ({ out, err }) };
}

/// Whether the process runs; a zombie waiting for its reaper counts as gone.
const alive = (pid) => {
  try {
    process.kill(pid, 0);
  } catch {
    return false;
  }
  try {
    return !/^\d+ \(.*\) Z/s.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
};

async function freePort() {
  const server = createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  await once(server, 'close');
  return port;
}

async function rpc(url, method, params = []) {
  const r = await call(url, 'POST', '', { body: { jsonrpc: '2.0', id: 1, method, params } });
  return r.json.result;
}

test('start on chosen ports prints READY with the four endpoints; SIGTERM stops it and anvil', async () => {
  const [rpcPort, servicePort] = [await freePort(), await freePort()];
  const { child, ready } = launch(['--rpc-port', String(rpcPort), '--service-port', String(servicePort)]);
  let info;
  try {
    info = await ready;
    assert.equal(info.rpc, `http://127.0.0.1:${rpcPort}`);
    assert.equal(info.service, `http://127.0.0.1:${servicePort}`);
    assert.equal(info.price, info.service);
    assert.equal(info.explorer, `${info.service}/explorer`);
    assert.equal(info.pid, child.pid);

    assert.equal(await rpc(info.rpc, 'eth_chainId'), '0x1237');
    assert.ok(BigInt(await rpc(info.rpc, 'eth_getBalance', [info.testKey.address, 'latest'])) > 10n ** 18n);
    for (const address of [info.entryPoint, info.usdg]) {
      assert.ok((await rpc(info.rpc, 'eth_getCode', [address, 'latest'])).length > 1000, address);
    }
    const block = await rpc(info.rpc, 'eth_getBlockByNumber', ['latest', false]);
    assert.ok(BigInt(block.baseFeePerGas) < 100_000_000n, 'base fee far below 1 gwei');
    assert.equal((await call(info.service, 'GET', '/health')).status, 200);
    assert.deepEqual((await call(info.price, 'GET', '/api/v3/simple/price?ids=ethereum&vs_currencies=usd')).json, { ethereum: { usd: 3000 } });
    assert.equal((await call(info.explorer, 'GET', '')).status, 200);
    assert.equal((await call(info.dev.relay, 'GET', '')).json.refuse, false);
    assert.ok(alive(info.anvilPid));
  } finally {
    child.kill('SIGTERM');
  }
  const [code] = await once(child, 'exit');
  assert.equal(code, 0);
  assert.equal(alive(info.anvilPid), false, 'anvil stopped with its parent');
  await assert.rejects(fetch(info.rpc, { method: 'POST' }));
});

test('port 0 picks free ports; a busy port or a bad argument fails with a message', async () => {
  const first = launch(['--rpc-port', '0', '--service-port', '0']);
  try {
    const info = await first.ready;
    assert.notEqual(new URL(info.rpc).port, '0');
    assert.notEqual(new URL(info.service).port, '0');

    const busy = launch(['--rpc-port', '0', '--service-port', new URL(info.service).port]);
    await assert.rejects(busy.ready, /exited 1: .*failed to start/s);

    const bad = launch(['--rpc-port', 'abc']);
    await assert.rejects(bad.ready, /exited 2: .*--rpc-port needs a port number/s);
  } finally {
    first.child.kill('SIGTERM');
    await once(first.child, 'exit');
  }
});

test('anvil does not outlive a devnet/start that is killed outright', async () => {
  const { child, ready } = launch(['--rpc-port', '0', '--service-port', '0']);
  const info = await ready;
  assert.ok(alive(info.anvilPid));
  child.kill('SIGKILL');
  await once(child, 'exit');
  for (let i = 0; i < 100 && alive(info.anvilPid); i++) await new Promise((r) => setTimeout(r, 20));
  assert.equal(alive(info.anvilPid), false);
});
