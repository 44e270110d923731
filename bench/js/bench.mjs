// The same three operations as bench/wallet_bench.cpp, timed with viem. Prints JSON:
// { "<name>": nanoseconds per operation, ... }.
import { encodeFunctionData } from 'viem';
import { signMessage } from 'viem/accounts';
import { getUserOperationHash } from 'viem/account-abstraction';

const KEY = '0x4646464646464646464646464646464646464646464646464646464646464646';
const SENDER = '0x8617E340B3D01FA5F11F306F4090FD50E238070D';
const RECIPIENT = '0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359';
const HASH = '0x5a8f2b37d3c4e1f0a9b8c7d6e5f4a3b2c1d0e9f8a7b6c5d4e3f2a1b0c9d8e7f6';
const ENTRY_POINT = '0x5FF137D4b0FDCD49DcA30c7CF57E578a026d2789';
const USDG = '0x5fc5360D0400a0Fd4f2af552ADD042D716F1d168';

const executeAbi = [{ type: 'function', name: 'execute', stateMutability: 'nonpayable', outputs: [],
  inputs: [{ name: 'target', type: 'address' }, { name: 'value', type: 'uint256' }, { name: 'data', type: 'bytes' }] }];
const erc20Abi = [{ type: 'function', name: 'transfer', stateMutability: 'nonpayable', outputs: [{ name: '', type: 'bool' }],
  inputs: [{ name: 'to', type: 'address' }, { name: 'amount', type: 'uint256' }] }];

function transferCall(amount) {
  const inner = encodeFunctionData({ abi: erc20Abi, functionName: 'transfer', args: [RECIPIENT, amount] });
  return encodeFunctionData({ abi: executeAbi, functionName: 'execute', args: [USDG, 0n, inner] });
}

function userOperation(callData) {
  return {
    sender: SENDER, nonce: 0n, initCode: '0x', callData, callGasLimit: 100000n, verificationGasLimit: 150000n,
    preVerificationGas: 50000n, maxFeePerGas: 1000000000n, maxPriorityFeePerGas: 100000000n, paymasterAndData: '0x',
    signature: '0x',
  };
}

const hashOf = (op) => getUserOperationHash({ userOperation: op, entryPointAddress: ENTRY_POINT, entryPointVersion: '0.6', chainId: 4663 });

// Runs fn until at least `ms` milliseconds have passed (after a warm-up); ns per call.
async function time(fn, ms = 1500) {
  for (let i = 0; i < 200; i++) await fn();
  let calls = 0;
  const start = process.hrtime.bigint();
  const limit = BigInt(ms) * 1_000_000n;
  let elapsed = 0n;
  while (elapsed < limit) {
    for (let i = 0; i < 50; i++) await fn();
    calls += 50;
    elapsed = process.hrtime.bigint() - start;
  }
  return Number(elapsed) / calls;
}

const op = userOperation(transferCall(1234567n));
const results = {
  getUserOpHash: await time(() => hashOf(op)),
  signHash: await time(() => signMessage({ message: { raw: HASH }, privateKey: KEY })),
  buildHashSignTransfer: await time(async () => {
    const built = userOperation(transferCall(1234567n));
    built.signature = await signMessage({ message: { raw: hashOf(built) }, privateKey: KEY });
    return built;
  }),
};
process.stdout.write(JSON.stringify(results) + '\n');
