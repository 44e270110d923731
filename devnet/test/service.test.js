// The stand-in played by a small client that speaks the wallet's protocol: registration, funding, co-signing,
// relaying, TOTP enrolment and recovery, with the exact statuses of every refusal.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Secret, TOTP } from 'otpauth';
import { hashMessage, parseEther, parseUnits, recoverAddress } from 'viem';
import {
  bearer,
  call,
  chainNonce,
  entryPointHash,
  ethTransferCall,
  joinSignatures,
  newKey,
  rotateCall,
  shardSign,
  startTestDevnet,
  usdgBalance,
  usdgTransferCall,
  userOp,
  userOpToJson,
  ENTRY_POINT_ADDRESS,
} from './helpers.js';

/// The user's authenticator app: codes from the secret the service handed out.
const authenticator = (secret) => new TOTP({ algorithm: 'SHA1', digits: 6, period: 30, secret: Secret.fromBase32(secret) });

/// A six-digit code that the secret does not accept now, nor within two steps either side (the server allows one,
/// and a step boundary may pass between here and there).
function wrongCode(totp) {
  const valid = new Set([-2, -1, 0, 1, 2].map((step) => totp.generate({ timestamp: Date.now() + step * 30000 })));
  for (let n = 0; ; n++) {
    const code = String(n).padStart(6, '0');
    if (!valid.has(code)) return code;
  }
}

describe('co-signing service, relay and price stand-in', () => {
  let devnet, chain, base;

  before(async () => {
    devnet = await startTestDevnet();
    chain = devnet.chain;
    base = devnet.ready.service;
  });
  after(() => devnet?.stop());

  /// Registers a wallet the way the wallet does and funds its account.
  async function registerFunded() {
    const shardA = newKey();
    const shardC = newKey();
    const reg = await call(base, 'POST', '/v1/wallets', {
      body: { address: shardA.address, shardAAddress: shardA.address, shardCAddress: shardC.address },
    });
    assert.equal(reg.status, 201, reg.text);
    const fund = await call(base, 'POST', '/dev/faucet', { body: { address: reg.json.address, eth: '2', usdg: '500' } });
    assert.equal(fund.status, 200, fund.text);
    return { shardA, shardC, ...reg.json };
  }

  /// Builds, signs (device key + co-signer through the service) and relays one operation.
  async function relaySigned(wallet, callData, { device = wallet.shardA, apiKey = wallet.apiKey, nonce } = {}) {
    const op = userOp(wallet.address, nonce ?? (await chainNonce(chain, wallet.address)), callData);
    const hash = await entryPointHash(chain, op);
    const cosigned = await call(base, 'POST', `/v1/wallets/${wallet.address}/cosign`, {
      body: { userOpHash: hash }, headers: bearer(apiKey),
    });
    assert.equal(cosigned.status, 200, cosigned.text);
    op.signature = joinSignatures(await shardSign(device, hash), cosigned.json.signatureB);
    const relayed = await call(base, 'POST', '/v1/bundler/userop', { body: { userOp: userOpToJson(op), entryPoint: ENTRY_POINT_ADDRESS } });
    return { hash, op, relayed };
  }

  test('registration deploys the 2-of-3 account with a fresh Shard B and answers the wallet\'s fields', async () => {
    const wallet = await registerFunded();
    assert.equal(wallet.chainId, 4663);
    assert.equal(wallet.shardCAddress, wallet.shardC.address);
    assert.match(wallet.apiKey, /^[0-9a-f]{64}$/);
    const abi = chain.contracts.QuorvantAccount.abi;
    const read = (functionName) => chain.publicClient.readContract({ address: wallet.address, abi, functionName });
    assert.deepEqual(
      [await read('shardA'), await read('shardB'), await read('shardC'), await read('entryPoint')],
      [wallet.shardA.address, wallet.shardBAddress, wallet.shardC.address, ENTRY_POINT_ADDRESS],
    );
    const other = await registerFunded();
    assert.notEqual(other.shardBAddress, wallet.shardBAddress);
    assert.notEqual(other.apiKey, wallet.apiKey);
    assert.equal(await chain.publicClient.getBalance({ address: wallet.address }), parseEther('2'));
    assert.equal(await usdgBalance(chain, wallet.address), parseUnits('500', 6));
  });

  test('co-sign: EIP-191 signature by Shard B for the API key holder only', async () => {
    const wallet = await registerFunded();
    const hash = `0x${'ab'.repeat(32)}`;
    const path = `/v1/wallets/${wallet.address}/cosign`;
    const refusals = {
      'no Authorization': {},
      'wrong key': bearer('0'.repeat(64)),
      'empty key': { authorization: 'Bearer ' },
      'another wallet\'s key': bearer((await registerFunded()).apiKey),
      'not a bearer': { authorization: wallet.apiKey },
    };
    for (const [name, headers] of Object.entries(refusals)) {
      const r = await call(base, 'POST', path, { body: { userOpHash: hash }, headers });
      assert.equal(r.status, 401, name);
      assert.equal(r.json.code, 'UNAUTHORIZED', name);
    }
    const bad = await call(base, 'POST', path, { body: { userOpHash: '0x1234' }, headers: bearer(wallet.apiKey) });
    assert.equal(bad.status, 400);
    const ok = await call(base, 'POST', path, { body: { userOpHash: hash }, headers: bearer(wallet.apiKey) });
    assert.equal(ok.status, 200);
    assert.match(ok.json.signatureB, /^0x[0-9a-f]{128}(1b|1c)$/);
    assert.equal(await recoverAddress({ hash: hashMessage({ raw: hash }), signature: ok.json.signatureB }), wallet.shardBAddress);
    assert.notEqual(await recoverAddress({ hash, signature: ok.json.signatureB }), wallet.shardBAddress);
  });

  test('an ETH and a USDG transfer relayed through the bundler endpoint land', async () => {
    const wallet = await registerFunded();
    const to = newKey().address;
    const eth = await relaySigned(wallet, ethTransferCall(to, parseEther('0.25')));
    assert.equal(eth.relayed.status, 200, eth.relayed.text);
    assert.equal(eth.relayed.json.userOpHash, eth.hash);
    assert.match(eth.relayed.json.transactionHash, /^0x[0-9a-f]{64}$/);
    assert.equal(await chain.publicClient.getBalance({ address: to }), parseEther('0.25'));

    const usdg = await relaySigned(wallet, usdgTransferCall(to, parseUnits('12.5', 6)));
    assert.equal(usdg.relayed.status, 200, usdg.relayed.text);
    assert.equal(usdg.relayed.json.userOpHash, usdg.hash);
    assert.equal(await usdgBalance(chain, to), parseUnits('12.5', 6));
    assert.equal(await usdgBalance(chain, wallet.address), parseUnits('487.5', 6));
  });

  test('relay refusals: reused nonce AA25, bad signature AA24, doomed execution, all with status 400', async () => {
    const wallet = await registerFunded();
    const to = newKey().address;
    const first = await relaySigned(wallet, ethTransferCall(to, 1n));
    assert.equal(first.relayed.status, 200);
    const cases = [
      ['reused nonce', () => relaySigned(wallet, ethTransferCall(to, 2n), { nonce: first.op.nonce }),
        { code: 'USEROP_REJECTED', message: 'AA25 invalid account nonce' }],
      ['outsider instead of Shard A', () => relaySigned(wallet, ethTransferCall(to, 2n), { device: newKey() }),
        { code: 'USEROP_REJECTED', message: 'AA24 signature error' }],
      ['more USDG than the account holds', () => relaySigned(wallet, usdgTransferCall(to, parseUnits('501', 6))),
        { code: 'EXECUTION_REVERTED' }],
    ];
    for (const [name, attempt, expected] of cases) {
      const before = await chainNonce(chain, wallet.address);
      const { relayed } = await attempt();
      assert.equal(relayed.status, 400, name);
      for (const [k, v] of Object.entries(expected)) assert.equal(relayed.json[k], v, name);
      assert.equal(await chainNonce(chain, wallet.address), before, `${name}: nothing landed`);
    }
    assert.equal(await chain.publicClient.getBalance({ address: to }), 1n);
  });

  test('the relay switch refuses like a bundler without the method, and back', async () => {
    const wallet = await registerFunded();
    const to = newKey().address;
    assert.equal((await call(base, 'POST', '/dev/relay', { body: { refuse: true } })).json.refuse, true);
    const refused = await relaySigned(wallet, ethTransferCall(to, 5n));
    assert.equal(refused.relayed.status, 502);
    assert.ok(refused.relayed.text.includes('-32601'));
    assert.equal(await chainNonce(chain, wallet.address), 0n);
    assert.equal((await call(base, 'POST', '/dev/relay', { body: { refuse: false } })).json.refuse, false);
    const accepted = await relaySigned(wallet, ethTransferCall(to, 5n));
    assert.equal(accepted.relayed.status, 200);
    assert.ok(!accepted.relayed.text.includes('-32601'));
  });

  test('dev relay switch: "drop" answers the hash and sends nothing, "revert" mines it with success false', async () => {
    const wallet = await registerFunded();
    const to = newKey().address;
    assert.equal((await call(base, 'POST', '/dev/relay', { body: { next: 'drop' } })).json.next, 'drop');
    const dropped = await relaySigned(wallet, usdgTransferCall(to, parseUnits('1', 6)));
    assert.equal(dropped.relayed.status, 200, dropped.relayed.text);
    assert.equal(dropped.relayed.json.userOpHash, dropped.hash);
    assert.equal(await chainNonce(chain, wallet.address), 0n);
    assert.equal((await call(base, 'GET', '/dev/relay')).json.next, null);

    assert.equal((await call(base, 'POST', '/dev/relay', { body: { next: 'revert' } })).json.next, 'revert');
    const reverted = await relaySigned(wallet, usdgTransferCall(to, parseUnits('2', 6)));
    assert.equal(reverted.relayed.status, 200, reverted.relayed.text);
    assert.equal(reverted.relayed.json.userOpHash, reverted.hash);
    assert.equal(await chainNonce(chain, wallet.address), 1n);
    assert.equal(await usdgBalance(chain, to), 0n);
    const logs = await chain.publicClient.getContractEvents({
      address: ENTRY_POINT_ADDRESS, abi: chain.entryPointAbi, eventName: 'UserOperationEvent', args: { userOpHash: reverted.hash },
      fromBlock: 0n,
    });
    assert.equal(logs.length, 1);
    assert.equal(logs[0].args.success, false);
    // The token works again for the next operation.
    const after = await relaySigned(wallet, usdgTransferCall(to, parseUnits('3', 6)));
    assert.equal(after.relayed.status, 200, after.relayed.text);
    assert.equal(await usdgBalance(chain, to), parseUnits('3', 6));
    assert.equal((await call(base, 'POST', '/dev/relay', { body: { next: 'later' } })).status, 400);
  });

  test('TOTP: setup needs the API key, a wrong code is not confirmed, the right one is', async () => {
    const wallet = await registerFunded();
    const setupPath = `/v1/wallets/${wallet.address}/totp/setup`;
    const confirmPath = `/v1/wallets/${wallet.address}/totp/confirm`;
    assert.equal((await call(base, 'POST', setupPath)).status, 401);
    const early = await call(base, 'POST', confirmPath, { body: { code: '123456' }, headers: bearer(wallet.apiKey) });
    assert.equal(early.status, 409);

    const setup = await call(base, 'POST', setupPath, { headers: bearer(wallet.apiKey) });
    assert.equal(setup.status, 200);
    assert.match(setup.json.secret, /^[A-Z2-7]{32}$/);
    const uri = new URL(setup.json.uri);
    assert.equal(uri.protocol, 'otpauth:');
    assert.equal(uri.searchParams.get('secret'), setup.json.secret);
    const app = authenticator(setup.json.secret);

    assert.equal((await call(base, 'POST', confirmPath, { body: { code: app.generate() } })).status, 401);
    const wrong = await call(base, 'POST', confirmPath, { body: { code: wrongCode(app) }, headers: bearer(wallet.apiKey) });
    assert.deepEqual([wrong.status, wrong.json], [200, { ok: false }]);
    const dev = await call(base, 'GET', `/dev/wallets/${wallet.address}/totp`);
    assert.deepEqual([dev.json.enrolled, dev.json.pending], [false, true]);
    assert.notEqual(app.validate({ token: dev.json.code, window: 1 }), null);
    const right = await call(base, 'POST', confirmPath, { body: { code: app.generate() }, headers: bearer(wallet.apiKey) });
    assert.deepEqual([right.status, right.json], [200, { ok: true }]);
    assert.equal((await call(base, 'GET', `/dev/wallets/${wallet.address}/totp`)).json.enrolled, true);
  });

  test('recovery: refused without a valid code, then rotates Shard A; the old device key is refused', async () => {
    const wallet = await registerFunded();
    const recoverPath = `/v1/wallets/${wallet.address.toLowerCase()}/recover`;
    const newDevice = newKey();
    const op = userOp(wallet.address.toLowerCase(), await chainNonce(chain, wallet.address), rotateCall(newDevice.address));
    const hash = await entryPointHash(chain, op);

    const notEnrolled = await call(base, 'POST', recoverPath, { body: { code: '123456', userOpHash: hash } });
    assert.deepEqual([notEnrolled.status, notEnrolled.json.code], [403, 'TOTP_NOT_ENROLLED']);

    const setup = await call(base, 'POST', `/v1/wallets/${wallet.address}/totp/setup`, { headers: bearer(wallet.apiKey) });
    const app = authenticator(setup.json.secret);
    const confirmed = await call(base, 'POST', `/v1/wallets/${wallet.address}/totp/confirm`, {
      body: { code: app.generate() }, headers: bearer(wallet.apiKey),
    });
    assert.equal(confirmed.json.ok, true);

    const refusals = [
      [{ code: wrongCode(app), userOpHash: hash }, 401, 'INVALID_TOTP_CODE'],
      [{ code: '12345', userOpHash: hash }, 401, 'INVALID_TOTP_CODE'],
      [{ userOpHash: hash }, 400, 'BAD_REQUEST'],
      [{ code: app.generate(), userOpHash: '0x12' }, 400, 'BAD_REQUEST'],
    ];
    for (const [body, status, code] of refusals) {
      const r = await call(base, 'POST', recoverPath, { body });
      assert.deepEqual([r.status, r.json.code], [status, code], JSON.stringify(body));
    }

    const cosigned = await call(base, 'POST', recoverPath, { body: { code: app.generate(), userOpHash: hash } });
    assert.equal(cosigned.status, 200, cosigned.text);
    op.signature = joinSignatures(await shardSign(wallet.shardC, hash), cosigned.json.signatureB);
    const relayed = await call(base, 'POST', '/v1/bundler/userop', { body: { userOp: userOpToJson(op), entryPoint: ENTRY_POINT_ADDRESS } });
    assert.equal(relayed.status, 200, relayed.text);
    const shardA = await chain.publicClient.readContract({
      address: wallet.address, abi: chain.contracts.QuorvantAccount.abi, functionName: 'shardA',
    });
    assert.equal(shardA, newDevice.address);

    // The new device learns its API key from the lookup, once; the old device's key is retired.
    const lookedUp = await call(base, 'GET', `/v1/wallets/${wallet.address.toLowerCase()}`);
    assert.equal(lookedUp.status, 200);
    assert.equal(lookedUp.json.shardBAddress, wallet.shardBAddress);
    assert.match(lookedUp.json.apiKey, /^[0-9a-f]{64}$/);
    assert.notEqual(lookedUp.json.apiKey, wallet.apiKey);
    assert.equal((await call(base, 'GET', `/v1/wallets/${wallet.address}`)).json.apiKey, undefined);
    const oldKey = await call(base, 'POST', `/v1/wallets/${wallet.address}/cosign`, { body: { userOpHash: hash }, headers: bearer(wallet.apiKey) });
    assert.equal(oldKey.status, 401);

    const to = newKey().address;
    const recovered = { ...wallet, apiKey: lookedUp.json.apiKey };
    const oldDevice = await relaySigned(recovered, ethTransferCall(to, 7n));
    assert.deepEqual([oldDevice.relayed.status, oldDevice.relayed.json.message], [400, 'AA24 signature error']);
    const newDeviceSends = await relaySigned(recovered, ethTransferCall(to, 7n), { device: newDevice });
    assert.equal(newDeviceSends.relayed.status, 200, newDeviceSends.relayed.text);
    assert.equal(await chain.publicClient.getBalance({ address: to }), 7n);
  });

  test('the lookup answers without credentials and never shows a key in use', async () => {
    const wallet = await registerFunded();
    for (const path of [`/v1/wallets/${wallet.address}`, `/v1/wallets/${wallet.address.toLowerCase()}`]) {
      const r = await call(base, 'GET', path);
      assert.equal(r.status, 200);
      assert.deepEqual(r.json, {
        address: wallet.address,
        shardAAddress: wallet.shardA.address,
        shardBAddress: wallet.shardBAddress,
        shardCAddress: wallet.shardC.address,
        chainId: 4663,
      });
    }
  });

  test('bad requests get a JSON error with a code and a message, and change nothing', async () => {
    const wallet = await registerFunded();
    const a = newKey().address;
    const unknown = newKey().address;
    const cases = [
      ['GET', '/nowhere', undefined, 404, 'NOT_FOUND'],
      ['DELETE', '/v1/wallets', undefined, 405, 'METHOD_NOT_ALLOWED'],
      ['GET', `/v1/wallets/${unknown}`, undefined, 404, 'WALLET_NOT_FOUND'],
      ['GET', '/v1/wallets/0x1234', undefined, 400, 'BAD_REQUEST'],
      ['POST', `/v1/wallets/${unknown}/cosign`, { userOpHash: `0x${'00'.repeat(32)}` }, 404, 'WALLET_NOT_FOUND'],
      ['POST', '/v1/wallets', 'not json', 400, 'BAD_REQUEST'],
      ['POST', '/v1/wallets', { shardAAddress: a }, 400, 'BAD_REQUEST'],
      ['POST', '/v1/wallets', { shardAAddress: a, shardCAddress: 'nope' }, 400, 'BAD_REQUEST'],
      ['POST', '/v1/wallets', { shardAAddress: a, shardCAddress: a }, 400, 'BAD_REQUEST'],
      ['POST', '/v1/wallets', { address: unknown, shardAAddress: a, shardCAddress: wallet.shardC.address }, 400, 'BAD_REQUEST'],
      ['POST', '/v1/bundler/userop', { userOp: {}, entryPoint: ENTRY_POINT_ADDRESS }, 400, 'BAD_REQUEST'],
      ['POST', '/v1/bundler/userop', { userOp: userOpToJson(userOp(wallet.address, 0n, '0x')), entryPoint: a }, 400, 'BAD_REQUEST'],
      ['POST', '/v1/bundler/userop', { userOp: { ...userOpToJson(userOp(wallet.address, 0n, '0x')), nonce: '12' }, entryPoint: ENTRY_POINT_ADDRESS }, 400, 'BAD_REQUEST'],
      ['POST', '/dev/faucet', { address: a, eth: '-1' }, 400, 'BAD_REQUEST'],
      ['POST', '/dev/faucet', { address: a, usdg: '0.0000001' }, 400, 'BAD_REQUEST'],
      ['POST', '/dev/faucet', { address: a, eth: '1000000' }, 400, 'BAD_REQUEST'],
      ['GET', `/dev/wallets/${wallet.address}/totp`, undefined, 404, 'TOTP_NOT_SET_UP'],
      ['POST', '/dev/relay', { refuse: 'yes' }, 400, 'BAD_REQUEST'],
    ];
    for (const [method, path, body, status, code] of cases) {
      const r = await call(base, method, path, typeof body === 'string' ? { rawBody: body } : { body });
      assert.equal(r.status, status, `${method} ${path} ${r.text}`);
      assert.equal(r.json.code, code, `${method} ${path}`);
      assert.equal(typeof r.json.message, 'string');
      assert.match(r.headers.get('content-type'), /^application\/json/);
    }
    assert.equal(await chain.publicClient.getBalance({ address: a }), 0n);
    assert.equal((await call(base, 'GET', '/dev/relay')).json.refuse, false);
  });

  test('faucet requests at once all land: the devnet\'s transactions share one queue', async () => {
    const targets = Array.from({ length: 6 }, () => newKey().address);
    const answers = await Promise.all(targets.map((address) => call(base, 'POST', '/dev/faucet', { body: { address, eth: '0.5', usdg: '3' } })));
    assert.deepEqual(answers.map((r) => r.status), targets.map(() => 200));
    for (const address of targets) {
      assert.equal(await chain.publicClient.getBalance({ address }), parseEther('0.5'));
      assert.equal(await usdgBalance(chain, address), 3_000_000n);
    }
  });

  test('price API answers the simple-price request; the dev switch changes the price', async () => {
    const path = '/api/v3/simple/price?ids=ethereum&vs_currencies=usd';
    assert.deepEqual((await call(base, 'GET', path)).json, { ethereum: { usd: 3000 } });
    assert.equal((await call(base, 'POST', '/dev/price', { body: { usd: 2450.12 } })).status, 200);
    assert.deepEqual((await call(base, 'GET', path)).json, { ethereum: { usd: 2450.12 } });
    assert.deepEqual((await call(base, 'GET', '/api/v3/simple/price?ids=bitcoin&vs_currencies=usd')).json, {});
    assert.equal((await call(base, 'GET', '/api/v3/simple/price?vs_currencies=usd')).status, 400);
    assert.deepEqual((await call(base, 'GET', '/health')).json, { status: 'ok', chainId: 4663 });
  });

  test('explorer pages for addresses, transactions and UserOperations', async () => {
    const wallet = await registerFunded();
    const { relayed } = await relaySigned(wallet, ethTransferCall(newKey().address, 1n));
    const pages = [
      [`/explorer/address/${wallet.address}`, 200, wallet.shardBAddress],
      [`/explorer/tx/${relayed.json.userOpHash}`, 200, relayed.json.transactionHash],
      [`/explorer/tx/${relayed.json.transactionHash}`, 200, 'success'],
      [`/explorer/tx/0x${'00'.repeat(32)}`, 404, 'No transaction'],
      ['/explorer/address/<script>alert(1)</script>', 404, 'Not found'],
      ['/explorer', 200, wallet.address],
    ];
    for (const [path, status, expected] of pages) {
      const r = await call(base, 'GET', path);
      assert.equal(r.status, status, path);
      assert.match(r.headers.get('content-type'), /^text\/html/);
      assert.ok(r.text.includes(expected), `${path} shows ${expected}`);
      assert.ok(!r.text.includes('<script>'), path);
    }
  });
});
