// Writes reference values from independent implementations (viem, @noble/curves) as JSON on
// standard output. Cases come from a seeded generator, so every run with the same seed gives the
// same file. Usage: node generate.mjs [count] [seed]
import { createHash } from 'node:crypto';
import { secp256k1 } from '@noble/curves/secp256k1.js';
import {
  encodeFunctionData,
  getAddress,
  hashMessage,
  keccak256,
  serializeTransaction,
  toHex,
  bytesToHex,
} from 'viem';
import { privateKeyToAccount, privateKeyToAddress, publicKeyToAddress, signMessage } from 'viem/accounts';
import { getUserOperationHash } from 'viem/account-abstraction';

const COUNT = Number(process.argv[2] ?? 256);
const SEED = process.argv[3] ?? 'quorvant-4663';
const N = secp256k1.Point.CURVE().n;
const ENTRY_POINT = '0x5FF137D4b0FDCD49DcA30c7CF57E578a026d2789';
const USDG = '0x5fc5360D0400a0Fd4f2af552ADD042D716F1d168';
const MAX = (1n << 256n) - 1n;

// Deterministic byte stream: SHA-256 of seed and a counter.
let counter = 0;
let pool = Buffer.alloc(0);
function randomBytes(n) {
  while (pool.length < n) {
    const block = createHash('sha256').update(`${SEED}:${counter++}`).digest();
    pool = Buffer.concat([pool, block]);
  }
  const out = pool.subarray(0, n);
  pool = pool.subarray(n);
  return new Uint8Array(out);
}
function below(max) {
  return Buffer.from(randomBytes(4)).readUInt32BE(0) % max;
}
function bigOf(bytes) {
  return bytes.length === 0 ? 0n : BigInt(bytesToHex(bytes));
}
// Integers of every width, with the edges 0, 1 and 2^256-1 showing up now and then.
function randomUint() {
  const pick = below(16);
  if (pick === 0) return 0n;
  if (pick === 1) return 1n;
  if (pick === 2) return MAX;
  return bigOf(randomBytes(1 + below(32)));
}
function randomKey() {
  const pick = below(32);
  if (pick === 0) return 1n;
  if (pick === 1) return N - 1n;
  for (;;) {
    const k = bigOf(randomBytes(32));
    if (k > 0n && k < N) return k;
  }
}
const keyHex = (k) => toHex(k, { size: 32 });
function randomCase(hex) {
  return '0x' + [...hex.slice(2)].map((c) => (below(2) ? c.toUpperCase() : c)).join('');
}
function randomAddress() {
  const address = getAddress(bytesToHex(randomBytes(20)));
  return below(2) ? address : address.toLowerCase();
}
const randomData = (max) => bytesToHex(randomBytes(below(max + 1)));
function uncompressedAddress(compressedOrFull) {
  const point = secp256k1.Point.fromBytes(compressedOrFull);
  return publicKeyToAddress(bytesToHex(point.toBytes(false)));
}

const executeAbi = [{
  type: 'function', name: 'execute', stateMutability: 'nonpayable', outputs: [],
  inputs: [{ name: 'target', type: 'address' }, { name: 'value', type: 'uint256' }, { name: 'data', type: 'bytes' }],
}];
const rotateAbi = [{
  type: 'function', name: 'rotateShardA', stateMutability: 'nonpayable', outputs: [],
  inputs: [{ name: 'newShardA', type: 'address' }],
}];
const erc20Abi = [{
  type: 'function', name: 'transfer', stateMutability: 'nonpayable', outputs: [{ name: '', type: 'bool' }],
  inputs: [{ name: 'to', type: 'address' }, { name: 'amount', type: 'uint256' }],
}];

const out = { seed: SEED, count: COUNT, keys: [], addresses: [], userOps: [], transfers: [], rotations: [], tx1559: [], txLegacy: [] };

for (let i = 0; i < COUNT; i++) {
  // Keys, EIP-55 addresses and EIP-191 signatures over a 32-byte hash.
  const key = keyHex(randomKey());
  const hash = bytesToHex(randomBytes(32));
  const signature = await signMessage({ message: { raw: hash }, privateKey: key });
  const digest = hashMessage({ raw: hash });
  // The same signature made by noble directly over the digest, and recovered both ways.
  const recovered = secp256k1.sign(Buffer.from(digest.slice(2), 'hex'), Buffer.from(key.slice(2), 'hex'),
    { prehash: false, format: 'recovered' });
  const nobleSignature = bytesToHex(new Uint8Array([...recovered.subarray(1), 27 + recovered[0]]));
  const fromDigest = uncompressedAddress(secp256k1.recoverPublicKey(recovered, Buffer.from(digest.slice(2), 'hex'), { prehash: false }));
  const fromBareHash = uncompressedAddress(secp256k1.recoverPublicKey(recovered, Buffer.from(hash.slice(2), 'hex'), { prehash: false }));
  out.keys.push({
    privateKey: below(4) === 0 ? randomCase(key) : key,
    address: privateKeyToAddress(key),
    hash: below(4) === 0 ? randomCase(hash) : hash,
    signature, nobleSignature, fromDigest, fromBareHash,
  });

  const raw = bytesToHex(randomBytes(20));
  out.addresses.push({ lower: raw, checksum: getAddress(raw) });

  // EntryPoint v0.6 user-operation hashes.
  const userOperation = {
    sender: randomAddress(),
    nonce: randomUint(),
    initCode: randomData(80),
    callData: randomData(300),
    callGasLimit: randomUint(),
    verificationGasLimit: randomUint(),
    preVerificationGas: randomUint(),
    maxFeePerGas: randomUint(),
    maxPriorityFeePerGas: randomUint(),
    paymasterAndData: randomData(80),
    signature: '0x',
  };
  const entryPoint = below(2) ? ENTRY_POINT : randomAddress();
  const chainId = below(2) ? 4663 : 1 + below(1_000_000);
  out.userOps.push({
    op: Object.fromEntries(Object.entries(userOperation).filter(([k]) => k !== 'signature')
      .map(([k, v]) => [k, typeof v === 'bigint' ? v.toString() : v])),
    entryPoint, chainId,
    hash: getUserOperationHash({ userOperation, entryPointAddress: entryPoint, entryPointVersion: '0.6', chainId }),
  });

  // Transfer call data.
  const asset = below(2) ? 'ETH' : 'USDG';
  const to = randomAddress();
  const amount = randomUint();
  const callData = asset === 'ETH'
    ? encodeFunctionData({ abi: executeAbi, functionName: 'execute', args: [to, amount, '0x'] })
    : encodeFunctionData({ abi: executeAbi, functionName: 'execute', args: [USDG, 0n,
        encodeFunctionData({ abi: erc20Abi, functionName: 'transfer', args: [to, amount] })] });
  out.transfers.push({ asset, to, amount: amount.toString(), callData });
  const newShardA = randomAddress();
  out.rotations.push({ newShardA, callData: encodeFunctionData({ abi: rotateAbi, functionName: 'rotateShardA', args: [newShardA] }) });

  // Network transactions for chain 4663, signed by a raw key.
  const account = privateKeyToAccount(key);
  const common = {
    chainId: 4663,
    nonce: below(2) ? below(5) : below(2 ** 31),
    gas: bigOf(randomBytes(1 + below(8))),
    to: below(10) === 0 ? undefined : getAddress(bytesToHex(randomBytes(20))),
    value: below(3) === 0 ? 0n : bigOf(randomBytes(1 + below(32))),
    data: below(3) === 0 ? undefined : randomData(200),
  };
  const maxFeePerGas = bigOf(randomBytes(1 + below(16)));
  const tx1559 = { ...common, type: 'eip1559', maxFeePerGas,
    maxPriorityFeePerGas: bigOf(randomBytes(below(9))) % (maxFeePerGas + 1n) };
  const unsigned1559 = serializeTransaction(tx1559);
  out.tx1559.push({
    privateKey: key, nonce: common.nonce, gas: common.gas.toString(), to: common.to ?? null,
    value: common.value.toString(), data: common.data ?? '0x',
    maxFeePerGas: tx1559.maxFeePerGas.toString(), maxPriorityFeePerGas: tx1559.maxPriorityFeePerGas.toString(),
    unsigned: unsigned1559, signingHash: keccak256(unsigned1559), signed: await account.signTransaction(tx1559),
  });
  const txLegacy = { ...common, type: 'legacy', gasPrice: bigOf(randomBytes(1 + below(16))) };
  const unsignedLegacy = serializeTransaction(txLegacy);
  out.txLegacy.push({
    privateKey: key, nonce: common.nonce, gas: common.gas.toString(), to: common.to ?? null,
    value: common.value.toString(), data: common.data ?? '0x', gasPrice: txLegacy.gasPrice.toString(),
    unsigned: unsignedLegacy, signingHash: keccak256(unsignedLegacy), signed: await account.signTransaction(txLegacy),
  });
}

process.stdout.write(JSON.stringify(out));
