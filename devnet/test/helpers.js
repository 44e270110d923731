// What the tests share: a devnet on free ports, a small HTTP client, and UserOperations built, hashed and signed
// the way the wallet does it (hash from the real EntryPoint, EIP-191 shard signatures, two joined).
import { encodeFunctionData, toHex } from 'viem';
import { privateKeyToAccount, generatePrivateKey } from 'viem/accounts';
import { startDevnet } from '../lib/devnet.js';
import { ENTRY_POINT_ADDRESS, USDG_ADDRESS } from '../lib/chain.js';

export { ENTRY_POINT_ADDRESS, USDG_ADDRESS };

export const newKey = () => privateKeyToAccount(generatePrivateKey());

export function startTestDevnet(options = {}) {
  return startDevnet({ rpcPort: 0, servicePort: 0, ...options });
}

/// fetch with a JSON body; answers { status, text, json } (json is undefined when the body is not JSON).
export async function call(base, method, path, { body, headers = {}, rawBody } = {}) {
  const init = { method, headers: { ...headers } };
  if (body !== undefined) {
    init.body = JSON.stringify(body);
    init.headers['content-type'] = 'application/json';
  } else if (rawBody !== undefined) {
    init.body = rawBody;
    init.headers['content-type'] = 'application/json';
  }
  const res = await fetch(base + path, init);
  const text = await res.text();
  let json;
  try {
    json = JSON.parse(text);
  } catch {
    json = undefined;
  }
  return { status: res.status, text, json, headers: res.headers };
}

export const bearer = (apiKey) => ({ authorization: `Bearer ${apiKey}` });

// The account's interface as the wallet declares it (selectors fixed by the wallet).
export const smartAccountAbi = [
  {
    type: 'function', name: 'execute', stateMutability: 'nonpayable', outputs: [],
    inputs: [{ name: 'target', type: 'address' }, { name: 'value', type: 'uint256' }, { name: 'data', type: 'bytes' }],
  },
  {
    type: 'function', name: 'rotateShardA', stateMutability: 'nonpayable', outputs: [],
    inputs: [{ name: 'newShardA', type: 'address' }],
  },
];
export const erc20Abi = [
  {
    type: 'function', name: 'transfer', stateMutability: 'nonpayable', outputs: [{ type: 'bool' }],
    inputs: [{ name: 'to', type: 'address' }, { name: 'amount', type: 'uint256' }],
  },
  {
    type: 'function', name: 'balanceOf', stateMutability: 'view', outputs: [{ type: 'uint256' }],
    inputs: [{ name: 'account', type: 'address' }],
  },
];

export function ethTransferCall(to, amount) {
  return encodeFunctionData({ abi: smartAccountAbi, functionName: 'execute', args: [to, amount, '0x'] });
}

export function usdgTransferCall(to, amount) {
  const inner = encodeFunctionData({ abi: erc20Abi, functionName: 'transfer', args: [to, amount] });
  return encodeFunctionData({ abi: smartAccountAbi, functionName: 'execute', args: [USDG_ADDRESS, 0n, inner] });
}

export function rotateCall(newShardA) {
  return encodeFunctionData({ abi: smartAccountAbi, functionName: 'rotateShardA', args: [newShardA] });
}

/// A UserOperation with the wallet's fixed gas values.
export function userOp(sender, nonce, callData) {
  return {
    sender,
    nonce,
    initCode: '0x',
    callData,
    callGasLimit: 100000n,
    verificationGasLimit: 150000n,
    preVerificationGas: 50000n,
    maxFeePerGas: 1000000000n,
    maxPriorityFeePerGas: 100000000n,
    paymasterAndData: '0x',
    signature: '0x',
  };
}

export function userOpToJson(op) {
  const json = {};
  for (const [k, v] of Object.entries(op)) json[k] = typeof v === 'bigint' ? toHex(v) : v;
  return json;
}

export async function chainNonce(chain, sender) {
  return chain.publicClient.readContract({
    address: ENTRY_POINT_ADDRESS, abi: chain.entryPointAbi, functionName: 'getNonce', args: [sender, 0n],
  });
}

/// The hash as the EntryPoint itself computes it.
export async function entryPointHash(chain, op) {
  return chain.publicClient.readContract({
    address: ENTRY_POINT_ADDRESS, abi: chain.entryPointAbi, functionName: 'getUserOpHash', args: [op],
  });
}

/// A shard's signature: EIP-191 personal message over the 32 bytes of the hash.
export const shardSign = (account, hash) => account.signMessage({ message: { raw: hash } });
/// A wrong signature: the bare hash signed without the EIP-191 prefix.
export const bareSign = (account, hash) => account.sign({ hash });

export const joinSignatures = (first, second) => `0x${first.slice(2)}${second.slice(2)}`;

export async function usdgBalance(chain, address) {
  return chain.publicClient.readContract({ address: USDG_ADDRESS, abi: erc20Abi, functionName: 'balanceOf', args: [address] });
}
