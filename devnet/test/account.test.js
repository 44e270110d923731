// The 2-of-3 account's rule as the real EntryPoint v0.6 applies it. The test key plays the bundler: it deploys
// an account with known shards and calls handleOps itself, without the service.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { createWalletClient, decodeErrorResult, encodeDeployData, encodeFunctionData, parseEther, parseEventLogs } from 'viem';
import { privateKeyToAccount } from 'viem/accounts';
import {
  ENTRY_POINT_ADDRESS,
  bareSign,
  chainNonce,
  entryPointHash,
  ethTransferCall,
  joinSignatures,
  newKey,
  rotateCall,
  shardSign,
  startTestDevnet,
  userOp,
} from './helpers.js';

const SECP256K1_N = 0xfffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141n;

/// The same signature in its malleable form: s replaced by n − s and v flipped. ecrecover accepts it.
const highS = (sign) => async (account, hash) => {
  const sig = await sign(account, hash);
  const s = SECP256K1_N - BigInt(`0x${sig.slice(66, 130)}`);
  const v = sig.slice(130) === '1b' ? '1c' : '1b';
  return `${sig.slice(0, 66)}${s.toString(16).padStart(64, '0')}${v}`;
};

describe('2-of-3 account under the EntryPoint', () => {
  let devnet, chain, bundler, account;
  const A = newKey();
  const B = newKey();
  const C = newKey();
  const outsider = newKey();
  const recipient = newKey().address;

  before(async () => {
    devnet = await startTestDevnet();
    chain = devnet.chain;
    bundler = createWalletClient({ account: privateKeyToAccount(chain.testKey), chain: chain.chain, transport: chain.transport });
    account = await deployAccount();
  });

  async function deployAccount() {
    const deployHash = await bundler.sendTransaction({
      data: encodeDeployData({
        abi: chain.contracts.QuorvantAccount.abi,
        bytecode: chain.contracts.QuorvantAccount.bytecode,
        args: [ENTRY_POINT_ADDRESS, A.address, B.address, C.address],
      }),
    });
    const address = (await chain.receipt(deployHash)).contractAddress;
    await chain.receipt(await bundler.sendTransaction({ to: address, value: parseEther('1') }));
    return address;
  }

  after(() => devnet?.stop());

  const handleOpsData = (op) =>
    encodeFunctionData({ abi: chain.entryPointAbi, functionName: 'handleOps', args: [[op], bundler.account.address] });

  /// The EntryPoint's verdict without sending: null when it would accept, else its FailedOp reason.
  async function verdict(op) {
    try {
      await chain.rpc('eth_estimateGas', [{ from: bundler.account.address, to: ENTRY_POINT_ADDRESS, data: handleOpsData(op) }]);
      return null;
    } catch (err) {
      const decoded = decodeErrorResult({ abi: chain.entryPointAbi, data: err.data });
      assert.equal(decoded.errorName, 'FailedOp');
      return decoded.args[1];
    }
  }

  async function signedOp(callData, signers, { sign = shardSign, nonce } = {}) {
    const op = userOp(account, nonce ?? (await chainNonce(chain, account)), callData);
    const hash = await entryPointHash(chain, op);
    const [first, second] = await Promise.all(signers.map((s, i) => (Array.isArray(sign) ? sign[i] : sign)(s, hash)));
    op.signature = second === undefined ? first : joinSignatures(first, second);
    return op;
  }

  async function land(op) {
    const hash = await bundler.sendTransaction({ to: ENTRY_POINT_ADDRESS, data: handleOpsData(op), gas: 1_000_000n });
    const receipt = await chain.receipt(hash);
    assert.equal(receipt.status, 'success');
    const [event] = parseEventLogs({ abi: chain.entryPointAbi, logs: receipt.logs, eventName: 'UserOperationEvent' });
    return event.args;
  }

  test('any two distinct shards pass, in either order, and the transfer lands', async () => {
    const pairs = { 'A+B': [A, B], 'B+A': [B, A], 'C+B': [C, B], 'A+C': [A, C], 'C+A': [C, A] };
    for (const [name, signers] of Object.entries(pairs)) {
      const before = await chain.publicClient.getBalance({ address: recipient });
      const nonce = await chainNonce(chain, account);
      const op = await signedOp(ethTransferCall(recipient, 1000n), signers);
      assert.equal(await verdict(op), null, name);
      const event = await land(op);
      assert.equal(event.success, true, name);
      assert.equal(await chain.publicClient.getBalance({ address: recipient }), before + 1000n, name);
      assert.equal(await chainNonce(chain, account), nonce + 1n, name);
    }
  });

  test('one shard twice, an outsider, a bare-hash signature or a short signature fail with AA24', async () => {
    const cases = {
      'A twice': { signers: [A, A] },
      'B twice': { signers: [B, B] },
      'A + outsider': { signers: [A, outsider] },
      'outsider + B': { signers: [outsider, B] },
      'A + B over the bare hash': { signers: [A, B], sign: [shardSign, bareSign] },
      'both over the bare hash': { signers: [A, B], sign: bareSign },
      'one signature only': { signers: [A] },
      'A + B with B\'s signature in its high-s twin': { signers: [A, B], sign: [shardSign, highS(shardSign)] },
    };
    for (const [name, { signers, sign }] of Object.entries(cases)) {
      const op = await signedOp(ethTransferCall(recipient, 1n), signers, { sign });
      assert.equal(await verdict(op), 'AA24 signature error', name);
    }
  });

  test('a nonce already used fails with AA25', async () => {
    const nonce = await chainNonce(chain, account);
    await land(await signedOp(ethTransferCall(recipient, 1n), [A, B], { nonce }));
    const again = await signedOp(ethTransferCall(recipient, 2n), [A, B], { nonce });
    assert.equal(await verdict(again), 'AA25 invalid account nonce');
  });

  test('execute, rotateShardA and validateUserOp refuse any caller but the EntryPoint', async () => {
    const abi = chain.contracts.QuorvantAccount.abi;
    const calls = {
      execute: ethTransferCall(recipient, 1n),
      rotateShardA: rotateCall(outsider.address),
      validateUserOp: encodeFunctionData({
        abi, functionName: 'validateUserOp', args: [userOp(account, 0n, '0x'), `0x${'11'.repeat(32)}`, 0n],
      }),
    };
    const notEntryPoint = encodeFunctionData({ abi: [{ type: 'function', name: 'NotEntryPoint', inputs: [] }], functionName: 'NotEntryPoint' });
    for (const [name, data] of Object.entries(calls)) {
      for (const from of [outsider.address, A.address]) {
        await assert.rejects(
          chain.rpc('eth_call', [{ from, to: account, data }, 'latest']),
          (err) => err.data === notEntryPoint,
          `${name} from ${from === A.address ? 'Shard A' : 'an outsider'}`,
        );
      }
    }
    const shardA = await chain.publicClient.readContract({ address: account, abi, functionName: 'shardA' });
    assert.equal(shardA, A.address);
  });

  test('rotateShardA through the EntryPoint replaces Shard A; the old key no longer counts', async () => {
    const newA = newKey();
    assert.equal((await land(await signedOp(rotateCall(newA.address), [C, B]))).success, true);
    const abi = chain.contracts.QuorvantAccount.abi;
    assert.equal(await chain.publicClient.readContract({ address: account, abi, functionName: 'shardA' }), newA.address);
    assert.equal(await verdict(await signedOp(ethTransferCall(recipient, 1n), [A, B])), 'AA24 signature error');
    assert.equal(await verdict(await signedOp(ethTransferCall(recipient, 1n), [newA, B])), null);
  });

  test('a fresh account pays the whole prefund from its balance into its EntryPoint deposit', async () => {
    const fresh = await deployAccount();
    const depositOf = (address) => chain.publicClient.readContract({
      address: ENTRY_POINT_ADDRESS, abi: chain.entryPointAbi, functionName: 'balanceOf', args: [address],
    });
    assert.equal(await depositOf(fresh), 0n);
    const balance = await chain.publicClient.getBalance({ address: fresh });
    const op = userOp(fresh, 0n, ethTransferCall(recipient, 0n));
    const hash = await entryPointHash(chain, op);
    op.signature = joinSignatures(await shardSign(A, hash), await shardSign(B, hash));
    const event = await land(op);
    assert.equal(event.success, true);
    // (callGasLimit + verificationGasLimit + preVerificationGas) × maxFeePerGas
    const prefund = 300000n * 1000000000n;
    assert.equal(await chain.publicClient.getBalance({ address: fresh }), balance - prefund);
    assert.equal(await depositOf(fresh), prefund - event.actualGasCost);
  });
});
