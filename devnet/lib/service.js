// The stand-in for the co-signing service (registration, co-signing, TOTP, recovery, lookup), its bundler relay,
// the price API, the dev-only helpers under /dev/ and a small explorer, all on one HTTP server.
import { createHash, randomBytes, timingSafeEqual } from 'node:crypto';
import { createServer } from 'node:http';
import { Secret, TOTP } from 'otpauth';
import {
  decodeErrorResult,
  decodeFunctionData,
  encodeDeployData,
  encodeFunctionData,
  getAddress,
  parseEventLogs,
  parseUnits,
} from 'viem';
import { generatePrivateKey, privateKeyToAccount } from 'viem/accounts';
import { CHAIN_ID } from './anvil.js';
import { ENTRY_POINT_ADDRESS, USDG_ADDRESS } from './chain.js';
import { renderExplorer } from './explorer.js';
import {
  ADDRESS_RE,
  HASH_RE,
  HttpError,
  badRequest,
  readJsonObject,
  sendError,
  sendJson,
} from './http.js';

const TOTP_ISSUER = 'QUORVANT';
/// How long after a recovery has landed the lookup hands out the wallet's new API key (once).
const API_KEY_RELEASE_MS = 10 * 60 * 1000;
const ROTATE_SHARD_A_SELECTOR = '0xe6c87d06';
const FAUCET_MAX_ETH = parseUnits('10000', 18);
const FAUCET_MAX_USDG = parseUnits('1000000000', 6);

const QUANTITY_RE = /^0x[0-9a-fA-F]{1,64}$/;
const BYTES_RE = /^0x(?:[0-9a-fA-F]{2})*$/;
const USER_OP_FIELDS = [
  ['sender', 'address'],
  ['nonce', 'quantity'],
  ['initCode', 'bytes'],
  ['callData', 'bytes'],
  ['callGasLimit', 'quantity'],
  ['verificationGasLimit', 'quantity'],
  ['preVerificationGas', 'quantity'],
  ['maxFeePerGas', 'quantity'],
  ['maxPriorityFeePerGas', 'quantity'],
  ['paymasterAndData', 'bytes'],
  ['signature', 'bytes'],
];

const sha256 = (text) => createHash('sha256').update(text).digest();
const newApiKey = () => randomBytes(32).toString('hex');

function walletPathAddress(raw) {
  if (!ADDRESS_RE.test(raw)) throw badRequest(`invalid wallet address: ${raw}`);
  return raw.toLowerCase();
}

function requireAddress(body, key) {
  const value = body[key];
  if (typeof value !== 'string' || !ADDRESS_RE.test(value)) {
    throw badRequest(`${key} must be an address: 0x and 40 hex digits`);
  }
  return getAddress(value.toLowerCase());
}

function requireHash(body, key) {
  const value = body[key];
  if (typeof value !== 'string' || !HASH_RE.test(value)) {
    throw badRequest(`${key} must be a hash: 0x and 64 hex digits`);
  }
  return value.toLowerCase();
}

function parseUserOp(raw) {
  if (raw === null || typeof raw !== 'object' || Array.isArray(raw)) throw badRequest('userOp must be an object');
  const op = {};
  for (const [key, kind] of USER_OP_FIELDS) {
    const value = raw[key];
    const ok =
      typeof value === 'string' &&
      (kind === 'address' ? ADDRESS_RE : kind === 'quantity' ? QUANTITY_RE : BYTES_RE).test(value);
    if (!ok) throw badRequest(`userOp.${key} must be ${kind === 'quantity' ? 'a hex quantity' : `hex ${kind}`}`);
    op[key] = kind === 'quantity' ? BigInt(value) : kind === 'address' ? getAddress(value.toLowerCase()) : value;
  }
  return op;
}

/// Decodes the revert of a handleOps simulation into the EntryPoint's reason ("AA25 invalid account nonce").
function revertReason(err, abis) {
  const data = typeof err?.data === 'string' ? err.data : err?.data?.data;
  if (typeof data === 'string' && data.length >= 10) {
    for (const abi of abis) {
      try {
        const decoded = decodeErrorResult({ abi, data });
        if (decoded.errorName === 'FailedOp') return decoded.args[1];
        if (decoded.errorName === 'Error') return decoded.args[0];
        return `${decoded.errorName}(${(decoded.args ?? []).map(String).join(', ')})`;
      } catch {
        // try the next interface
      }
    }
  }
  return err?.message ?? 'execution reverted';
}

function decimalAmount(body, key, decimals, fallback, max) {
  const value = body[key] ?? fallback;
  if (typeof value !== 'string' || !/^\d+(\.\d+)?$/.test(value)) {
    throw badRequest(`${key} must be a decimal text such as "1.5"`);
  }
  const [, fraction = ''] = value.split('.');
  if (fraction.length > decimals) throw badRequest(`${key} has more than ${decimals} decimals`);
  const amount = parseUnits(value, decimals);
  if (amount > max) throw badRequest(`${key} is above the faucet's limit per request`);
  return amount;
}

export function createService({ chain, ethPrice = 3000, log = () => {} }) {
  const { contracts, entryPointAbi } = chain;
  const accountAbi = contracts.QuorvantAccount.abi;
  const usdgAbi = contracts.Usdg.abi;

  /// Wallets by lower-case account address. Shard B keys and TOTP secrets live in memory only; API keys are
  /// kept as SHA-256 digests.
  const wallets = new Map();
  /// Relayed operations by userOpHash, for the explorer.
  const userOps = new Map();
  const state = { refuseRelay: false, nextRelay: null, ethPrice };

  function walletRecord(address) {
    const record = wallets.get(address);
    if (!record) throw new HttpError(404, 'WALLET_NOT_FOUND', `no wallet registered at ${address}`);
    return record;
  }

  function authorize(req, record) {
    const header = req.headers.authorization ?? '';
    const match = /^Bearer (.+)$/.exec(header);
    if (!match || !timingSafeEqual(sha256(match[1]), record.apiKeyDigest)) {
      throw new HttpError(401, 'UNAUTHORIZED', 'missing or invalid API key');
    }
  }

  function totpFor(record, secret) {
    return new TOTP({ issuer: TOTP_ISSUER, label: record.address, algorithm: 'SHA1', digits: 6, period: 30, secret });
  }

  function checkCode(totp, code) {
    return typeof code === 'string' && /^\d{6}$/.test(code) && totp.validate({ token: code, window: 1 }) !== null;
  }

  async function register(req, res) {
    const body = await readJsonObject(req);
    const shardA = requireAddress(body, 'shardAAddress');
    const shardC = requireAddress(body, 'shardCAddress');
    if (body.address !== undefined && requireAddress(body, 'address') !== shardA) {
      throw badRequest('address must be the Shard A address');
    }
    if (shardA === shardC) throw badRequest('Shard A and Shard C must be different keys');
    const shardBKey = generatePrivateKey();
    const shardB = privateKeyToAccount(shardBKey);
    const data = encodeDeployData({
      abi: accountAbi,
      bytecode: contracts.QuorvantAccount.bytecode,
      args: [ENTRY_POINT_ADDRESS, shardA, shardB.address, shardC],
    });
    const address = await chain.deploy('operator', data, 2_000_000n);
    const apiKey = newApiKey();
    wallets.set(address.toLowerCase(), {
      address,
      shardA,
      shardB,
      shardC,
      apiKeyDigest: sha256(apiKey),
      activeTotp: null,
      pendingTotp: null,
      recoveryHashes: new Set(),
      apiKeyReleaseUntil: 0,
    });
    log(`registered wallet ${address}`);
    sendJson(res, 201, { address, shardBAddress: shardB.address, shardCAddress: shardC, apiKey, chainId: CHAIN_ID });
  }

  function lookup(res, record) {
    const answer = {
      address: record.address,
      shardAAddress: record.shardA,
      shardBAddress: record.shardB.address,
      shardCAddress: record.shardC,
      chainId: CHAIN_ID,
    };
    // The lookup carries no credentials, so it never shows a key that is in use. Only right after a recovery
    // has landed does it issue the wallet a new key, once; the old device's key stops working with it.
    if (record.apiKeyReleaseUntil > Date.now()) {
      const apiKey = newApiKey();
      record.apiKeyDigest = sha256(apiKey);
      record.apiKeyReleaseUntil = 0;
      answer.apiKey = apiKey;
    }
    sendJson(res, 200, answer);
  }

  async function cosign(req, res, record) {
    authorize(req, record);
    const body = await readJsonObject(req);
    const userOpHash = requireHash(body, 'userOpHash');
    const signatureB = await record.shardB.signMessage({ message: { raw: userOpHash } });
    sendJson(res, 200, { signatureB });
  }

  async function totpSetup(req, res, record) {
    authorize(req, record);
    const totp = totpFor(record, new Secret({ size: 20 }));
    record.pendingTotp = totp;
    sendJson(res, 200, { secret: totp.secret.base32, uri: totp.toString() });
  }

  async function totpConfirm(req, res, record) {
    authorize(req, record);
    const body = await readJsonObject(req);
    if (typeof body.code !== 'string') throw badRequest('code must be a text of six digits');
    const candidate = record.pendingTotp ?? record.activeTotp;
    if (!candidate) throw new HttpError(409, 'TOTP_NOT_SET_UP', 'TOTP setup has not been started for this wallet');
    const ok = checkCode(candidate, body.code);
    if (ok && record.pendingTotp) {
      record.activeTotp = record.pendingTotp;
      record.pendingTotp = null;
    }
    sendJson(res, 200, { ok });
  }

  async function recover(req, res, record) {
    const body = await readJsonObject(req);
    const userOpHash = requireHash(body, 'userOpHash');
    if (typeof body.code !== 'string') throw badRequest('code must be a text of six digits');
    if (!record.activeTotp) {
      throw new HttpError(403, 'TOTP_NOT_ENROLLED', 'no authenticator is enrolled for this wallet');
    }
    if (!checkCode(record.activeTotp, body.code)) {
      throw new HttpError(401, 'INVALID_TOTP_CODE', 'invalid authenticator code');
    }
    const signatureB = await record.shardB.signMessage({ message: { raw: userOpHash } });
    record.recoveryHashes.add(userOpHash);
    if (record.recoveryHashes.size > 16) record.recoveryHashes.delete(record.recoveryHashes.values().next().value);
    sendJson(res, 200, { signatureB });
  }

  async function afterLanding(op, userOpHash) {
    const record = wallets.get(op.sender.toLowerCase());
    if (!record || !record.recoveryHashes.has(userOpHash)) return;
    record.recoveryHashes.delete(userOpHash);
    if (!op.callData.toLowerCase().startsWith(ROTATE_SHARD_A_SELECTOR)) return;
    const shardA = await chain.publicClient.readContract({
      address: record.address,
      abi: accountAbi,
      functionName: 'shardA',
    });
    record.shardA = shardA;
    record.apiKeyReleaseUntil = Date.now() + API_KEY_RELEASE_MS;
    log(`wallet ${record.address} recovered: Shard A is now ${shardA}`);
  }

  async function relay(req, res) {
    const body = await readJsonObject(req);
    if (typeof body.entryPoint !== 'string' || body.entryPoint.toLowerCase() !== ENTRY_POINT_ADDRESS.toLowerCase()) {
      throw badRequest(`entryPoint must be ${ENTRY_POINT_ADDRESS}`);
    }
    const op = parseUserOp(body.userOp);
    if (state.refuseRelay) {
      // What a bundler without the ERC-4337 methods answers; the wallet then sends directly.
      throw new HttpError(502, 'METHOD_NOT_FOUND', '-32601 the method eth_sendUserOperation does not exist/is not available');
    }
    const relayer = chain.relayer.address;
    const data = encodeFunctionData({ abi: entryPointAbi, functionName: 'handleOps', args: [[op], relayer] });
    const next = state.nextRelay;
    state.nextRelay = null;
    if (next === 'drop') return dropOperation(res, op, relayer, data);
    if (next === 'revert') return revertOperation(res, op, relayer, data);
    const outcome = await chain.exclusive(async (sendNow) => {
      let gas;
      try {
        gas = BigInt(await chain.rpc('eth_estimateGas', [{ from: relayer, to: ENTRY_POINT_ADDRESS, data }]));
      } catch (err) {
        throw new HttpError(400, 'USEROP_REJECTED', revertReason(err, [entryPointAbi]));
      }
      // The account's call as the EntryPoint will make it: an operation that cannot succeed is not sent.
      try {
        await chain.rpc('eth_call', [{ from: ENTRY_POINT_ADDRESS, to: op.sender, data: op.callData }, 'latest']);
      } catch (err) {
        throw new HttpError(400, 'EXECUTION_REVERTED', `execution reverted: ${revertReason(err, [usdgAbi, accountAbi])}`);
      }
      return sendNow('relayer', { to: ENTRY_POINT_ADDRESS, data, gas: (gas * 12n) / 10n + 20_000n });
    });
    if (outcome.status !== 'success') {
      throw new HttpError(500, 'RELAY_FAILED', `handleOps reverted in ${outcome.transactionHash}`);
    }
    const events = parseEventLogs({ abi: entryPointAbi, logs: outcome.logs, eventName: 'UserOperationEvent' });
    const event = events.find((e) => e.args.sender.toLowerCase() === op.sender.toLowerCase());
    if (!event) throw new HttpError(500, 'RELAY_FAILED', `no UserOperationEvent in ${outcome.transactionHash}`);
    const userOpHash = event.args.userOpHash;
    const transactionHash = outcome.transactionHash;
    userOps.set(userOpHash.toLowerCase(), { transactionHash, sender: op.sender, success: event.args.success });
    if (!event.args.success) {
      const reasons = parseEventLogs({ abi: entryPointAbi, logs: outcome.logs, eventName: 'UserOperationRevertReason' });
      const detail = reasons.length ? revertReason({ data: reasons[0].args.revertReason }, [usdgAbi, accountAbi]) : '';
      throw new HttpError(422, 'EXECUTION_REVERTED', `UserOperation reverted during execution${detail ? `: ${detail}` : ''}`,
        { userOpHash, transactionHash });
    }
    await afterLanding(op, userOpHash.toLowerCase());
    sendJson(res, 200, { userOpHash, transactionHash, success: true });
  }

  async function simulateOps(relayer, data) {
    try {
      return BigInt(await chain.rpc('eth_estimateGas', [{ from: relayer, to: ENTRY_POINT_ADDRESS, data }]));
    } catch (err) {
      throw new HttpError(400, 'USEROP_REJECTED', revertReason(err, [entryPointAbi]));
    }
  }

  // Dev switch "drop": accepted like any valid operation, then never sent, as a bundler that loses it.
  async function dropOperation(res, op, relayer, data) {
    await chain.exclusive(async () => simulateOps(relayer, data));
    const userOpHash = await chain.rpc('eth_call', [
      { to: ENTRY_POINT_ADDRESS, data: encodeFunctionData({ abi: entryPointAbi, functionName: 'getUserOpHash', args: [op] }) },
      'latest',
    ]);
    log(`relay: dropped ${userOpHash} (dev switch)`);
    sendJson(res, 200, { userOpHash });
  }

  // Dev switch "revert": the operation is mined, but the target of its call reverts while it runs
  // (its code is swapped for a bare REVERT for that one transaction), so the EntryPoint reports
  // success false. The relay answers as a bundler does, with the hash only.
  async function revertOperation(res, op, relayer, data) {
    const { args } = decodeFunctionData({ abi: accountAbi, data: op.callData });
    const target = args[0];
    const outcome = await chain.exclusive(async (sendNow) => {
      const gas = await simulateOps(relayer, data);
      const code = await chain.rpc('eth_getCode', [target, 'latest']);
      await chain.rpc('anvil_setCode', [target, '0x60006000fd']);
      try {
        return await sendNow('relayer', { to: ENTRY_POINT_ADDRESS, data, gas: (gas * 12n) / 10n + 20_000n });
      } finally {
        await chain.rpc('anvil_setCode', [target, code]);
      }
    });
    const events = parseEventLogs({ abi: entryPointAbi, logs: outcome.logs, eventName: 'UserOperationEvent' });
    const event = events.find((e) => e.args.sender.toLowerCase() === op.sender.toLowerCase());
    if (!event) throw new HttpError(500, 'RELAY_FAILED', `no UserOperationEvent in ${outcome.transactionHash}`);
    userOps.set(event.args.userOpHash.toLowerCase(), {
      transactionHash: outcome.transactionHash,
      sender: op.sender,
      success: event.args.success,
    });
    log(`relay: reverted ${event.args.userOpHash} (dev switch)`);
    sendJson(res, 200, { userOpHash: event.args.userOpHash });
  }

  function price(res, url) {
    const ids = url.searchParams.get('ids');
    const currencies = url.searchParams.get('vs_currencies');
    if (!ids) throw badRequest('missing parameter ids');
    if (!currencies) throw badRequest('missing parameter vs_currencies');
    const answer = {};
    for (const id of ids.split(',').map((s) => s.trim().toLowerCase())) {
      if (id !== 'ethereum') continue;
      const quotes = {};
      for (const c of currencies.split(',').map((s) => s.trim().toLowerCase())) {
        if (c === 'usd') quotes.usd = state.ethPrice;
      }
      answer.ethereum = quotes;
    }
    sendJson(res, 200, answer);
  }

  async function faucet(req, res) {
    const body = await readJsonObject(req);
    const to = requireAddress(body, 'address');
    const eth = decimalAmount(body, 'eth', 18, '1', FAUCET_MAX_ETH);
    const usdg = decimalAmount(body, 'usdg', 6, '1000', FAUCET_MAX_USDG);
    const transactions = [];
    if (eth > 0n) {
      const r = await chain.send('operator', { to, value: eth, gas: 200_000n });
      if (r.status !== 'success') throw new HttpError(500, 'FAUCET_FAILED', `ETH transfer reverted in ${r.transactionHash}`);
      transactions.push(r.transactionHash);
    }
    if (usdg > 0n) {
      const data = encodeFunctionData({ abi: usdgAbi, functionName: 'mint', args: [to, usdg] });
      const r = await chain.send('operator', { to: USDG_ADDRESS, data, gas: 200_000n });
      if (r.status !== 'success') throw new HttpError(500, 'FAUCET_FAILED', `USDG mint reverted in ${r.transactionHash}`);
      transactions.push(r.transactionHash);
    }
    sendJson(res, 200, { address: to, eth: eth.toString(), usdg: usdg.toString(), transactions });
  }

  function devTotp(res, record) {
    // What the user's authenticator shows: the code of the secret handed out last.
    const totp = record.pendingTotp ?? record.activeTotp;
    if (!totp) throw new HttpError(404, 'TOTP_NOT_SET_UP', 'TOTP setup has not been started for this wallet');
    sendJson(res, 200, { code: totp.generate(), enrolled: record.activeTotp !== null, pending: record.pendingTotp !== null });
  }

  async function devRelay(req, res) {
    if (req.method === 'POST') {
      const body = await readJsonObject(req);
      if (body.refuse === undefined && body.next === undefined) throw badRequest('give refuse or next');
      if (body.refuse !== undefined && typeof body.refuse !== 'boolean') throw badRequest('refuse must be true or false');
      if (body.next !== undefined && ![null, 'drop', 'revert'].includes(body.next)) {
        throw badRequest('next must be "drop", "revert" or null');
      }
      if (body.refuse !== undefined) state.refuseRelay = body.refuse;
      if (body.next !== undefined) state.nextRelay = body.next;
    }
    sendJson(res, 200, { refuse: state.refuseRelay, next: state.nextRelay });
  }

  async function devPrice(req, res) {
    if (req.method === 'POST') {
      const body = await readJsonObject(req);
      if (typeof body.usd !== 'number' || !Number.isFinite(body.usd)) throw badRequest('usd must be a number');
      state.ethPrice = body.usd;
    }
    sendJson(res, 200, { usd: state.ethPrice });
  }

  // Method and path → handler. {wallet} segments are checked as addresses before any handler runs.
  const routes = [
    ['GET', /^\/health$/, (req, res) => sendJson(res, 200, { status: 'ok', chainId: CHAIN_ID })],
    ['POST', /^\/v1\/wallets$/, register],
    ['GET', /^\/v1\/wallets\/([^/]+)$/, (req, res, w) => lookup(res, walletRecord(w))],
    ['POST', /^\/v1\/wallets\/([^/]+)\/cosign$/, (req, res, w) => cosign(req, res, walletRecord(w))],
    ['POST', /^\/v1\/wallets\/([^/]+)\/totp\/setup$/, (req, res, w) => totpSetup(req, res, walletRecord(w))],
    ['POST', /^\/v1\/wallets\/([^/]+)\/totp\/confirm$/, (req, res, w) => totpConfirm(req, res, walletRecord(w))],
    ['POST', /^\/v1\/wallets\/([^/]+)\/recover$/, (req, res, w) => recover(req, res, walletRecord(w))],
    ['POST', /^\/v1\/bundler\/userop$/, relay],
    ['GET', /^\/api\/v3\/simple\/price$/, (req, res, _w, url) => price(res, url)],
    ['POST', /^\/dev\/faucet$/, faucet],
    ['GET', /^\/dev\/wallets\/([^/]+)\/totp$/, (req, res, w) => devTotp(res, walletRecord(w))],
    ['GET', /^\/dev\/relay$/, devRelay],
    ['POST', /^\/dev\/relay$/, devRelay],
    ['GET', /^\/dev\/price$/, devPrice],
    ['POST', /^\/dev\/price$/, devPrice],
    ['GET', /^\/explorer(?:\/.*)?$/, (req, res, _w, url) => renderExplorer(res, url.pathname, { chain, wallets, userOps })],
  ];

  async function handle(req, res) {
    const url = new URL(req.url, 'http://127.0.0.1');
    const matching = routes.filter(([, re]) => re.test(url.pathname));
    if (matching.length === 0) throw new HttpError(404, 'NOT_FOUND', `no such endpoint: ${url.pathname}`);
    const route = matching.find(([method]) => method === req.method);
    if (!route) {
      const allowed = [...new Set(matching.map(([m]) => m))].join(', ');
      res.setHeader('allow', allowed);
      throw new HttpError(405, 'METHOD_NOT_ALLOWED', `${req.method} is not allowed here; use ${allowed}`);
    }
    const [, re, handler] = route;
    const segment = re.exec(url.pathname)[1];
    const wallet = segment === undefined || url.pathname.startsWith('/explorer') ? undefined : walletPathAddress(segment);
    await handler(req, res, wallet, url);
  }

  const server = createServer((req, res) => {
    const started = performance.now();
    handle(req, res)
      .catch((err) => {
        if (!(err instanceof HttpError)) {
          log(`internal error on ${req.method} ${req.url}: ${err?.stack ?? err}`);
          err = new HttpError(500, 'INTERNAL', err?.shortMessage ?? err?.message ?? 'internal error');
        }
        if (!res.headersSent) sendError(res, err);
        else res.destroy();
      })
      .finally(() => log(`${req.method} ${req.url.split('?')[0]} ${res.statusCode} ${(performance.now() - started).toFixed(1)} ms`));
  });

  return { server, state, wallets, userOps };
}
