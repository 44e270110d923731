// The local chain once anvil listens: the EntryPoint v0.6 and the USDG token placed at their fixed addresses,
// fresh funded keys for the devnet's operator and relayer, and one queue through which every transaction of
// those keys goes, so their nonces never race.
import { Agent, request } from 'node:http';
import { createPublicClient, defineChain, encodeDeployData, formatTransactionReceipt, http } from 'viem';
import { generatePrivateKey, privateKeyToAccount } from 'viem/accounts';
import { CHAIN_ID } from './anvil.js';
import { loadContracts, loadEntryPointArtifact } from './compile.js';

export const ENTRY_POINT_ADDRESS = '0x5FF137D4b0FDCD49DcA30c7CF57E578a026d2789';
export const USDG_ADDRESS = '0x5fc5360D0400a0Fd4f2af552ADD042D716F1d168';

// Generous fixed fees for the devnet's own transactions: the base fee sits far below and unused gas is refunded.
const MAX_FEE_PER_GAS = 10_000_000_000n;
const MAX_PRIORITY_FEE_PER_GAS = 100_000_000n;

/// Runs jobs one after another; a failed job does not stop the ones behind it.
export class TxQueue {
  #tail = Promise.resolve();

  run(job) {
    const result = this.#tail.then(job);
    this.#tail = result.catch(() => {});
    return result;
  }
}

/// A node's JSON-RPC error with its code and revert data kept.
export class RpcError extends Error {
  constructor(error) {
    super(error?.message ?? 'JSON-RPC error');
    this.code = error?.code;
    this.data = error?.data;
  }
}

/// Plain JSON-RPC over kept-alive HTTP connections. The devnet's own traffic goes this way: it keeps the node's
/// exact error object (revert data of simulations) and costs little at start-up.
export function makeRpc(url, agent) {
  let id = 0;
  const { hostname, port } = new URL(url);
  return function rpc(method, params = []) {
    const payload = JSON.stringify({ jsonrpc: '2.0', id: ++id, method, params });
    return new Promise((resolve, reject) => {
      const req = request(
        { hostname, port, method: 'POST', path: '/', agent, headers: { 'content-type': 'application/json', 'content-length': Buffer.byteLength(payload) } },
        (res) => {
          const chunks = [];
          res.on('data', (c) => chunks.push(c));
          res.on('error', reject);
          res.on('end', () => {
            let body;
            try {
              body = JSON.parse(Buffer.concat(chunks).toString('utf8'));
            } catch {
              reject(new Error(`${method}: the node answered ${res.statusCode} without JSON`));
              return;
            }
            if (body.error) reject(new RpcError(body.error));
            else resolve(body.result);
          });
        },
      );
      req.on('error', reject);
      req.end(payload);
    });
  };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/// Prepares the chain on a listening anvil ({ child, port } from startAnvil).
export async function setupChain(anvil) {
  const contracts = loadContracts();
  const rpcUrl = `http://127.0.0.1:${anvil.port}`;
  const chain = defineChain({
    id: CHAIN_ID,
    name: 'Robinhood Chain devnet',
    nativeCurrency: { name: 'Ether', symbol: 'ETH', decimals: 18 },
    rpcUrls: { default: { http: [rpcUrl] } },
  });
  const transport = http(rpcUrl, { retryCount: 0 });
  const publicClient = createPublicClient({ chain, transport, pollingInterval: 20 });
  const agent = new Agent({ keepAlive: true, maxSockets: 16 });
  const rpc = makeRpc(rpcUrl, agent);

  // Fresh keys every start: none of the devnet's own keys is a well-known one.
  const signers = {
    operator: privateKeyToAccount(generatePrivateKey()),
    relayer: privateKeyToAccount(generatePrivateKey()),
  };
  const testKey = generatePrivateKey();
  const testAccount = privateKeyToAccount(testKey);
  const funding = `0x${(10n ** 24n).toString(16)}`; // one million ETH each
  await Promise.all(
    [signers.operator, signers.relayer, testAccount].map((a) => rpc('anvil_setBalance', [a.address, funding])),
  );

  const queue = new TxQueue();
  const nonces = { operator: 0, relayer: 0 };

  async function receipt(hash) {
    for (let i = 0; ; i++) {
      const r = await rpc('eth_getTransactionReceipt', [hash]);
      if (r) return formatTransactionReceipt(r);
      if (i > 2000) throw new Error(`no receipt for ${hash}`);
      await sleep(i < 20 ? 1 : 10);
    }
  }

  // Signs locally with the key's own nonce; the queue makes the local count exact. A send that the node refuses
  // re-reads the count so the next one is right.
  async function signAndSend(from, { to, data, value = 0n, gas }) {
    const account = signers[from];
    const nonce = nonces[from];
    const raw = await account.signTransaction({
      type: 'eip1559',
      chainId: CHAIN_ID,
      nonce,
      to: to ?? null,
      data,
      value,
      gas,
      maxFeePerGas: MAX_FEE_PER_GAS,
      maxPriorityFeePerGas: MAX_PRIORITY_FEE_PER_GAS,
    });
    try {
      const hash = await rpc('eth_sendRawTransaction', [raw]);
      nonces[from] = nonce + 1;
      return hash;
    } catch (err) {
      nonces[from] = Number(await rpc('eth_getTransactionCount', [account.address, 'pending']));
      throw err;
    }
  }

  /// Sends a transaction from the operator or the relayer through the queue and resolves with its receipt.
  function send(from, request) {
    return queue.run(async () => receipt(await signAndSend(from, request)));
  }

  /// For work that simulates before it sends: job(sendNow) runs inside the queue, so the simulation sees the
  /// state the transaction will meet.
  function exclusive(job) {
    return queue.run(() => job((from, request) => signAndSend(from, request).then(receipt)));
  }

  async function deploy(from, bytecode, gas = 8_000_000n) {
    const r = await send(from, { data: bytecode, gas });
    if (r.status !== 'success' || !r.contractAddress) throw new Error(`deployment failed in ${r.transactionHash}`);
    return r.contractAddress;
  }

  // Deployed for real so that constructors run (the EntryPoint creates its SenderCreator and keeps it as an
  // immutable; USDG keeps its minter as one), then the runtime code is copied to the fixed addresses.
  const entryPointArtifact = loadEntryPointArtifact();
  const usdgDeployData = encodeDeployData({
    abi: contracts.Usdg.abi,
    bytecode: contracts.Usdg.bytecode,
    args: [signers.operator.address],
  });
  const [entryPointOrigin, usdgOrigin] = await queue.run(async () => {
    // Both sent before either receipt is read: the node mines them one after the other.
    const hashes = [
      await signAndSend('operator', { data: entryPointArtifact.bytecode, gas: 8_000_000n }),
      await signAndSend('operator', { data: usdgDeployData, gas: 3_000_000n }),
    ];
    const receipts = await Promise.all(hashes.map(receipt));
    for (const r of receipts) {
      if (r.status !== 'success' || !r.contractAddress) throw new Error(`deployment failed in ${r.transactionHash}`);
    }
    return receipts.map((r) => r.contractAddress);
  });
  const [entryPointCode, usdgCode] = await Promise.all([
    rpc('eth_getCode', [entryPointOrigin, 'latest']),
    rpc('eth_getCode', [usdgOrigin, 'latest']),
  ]);
  await Promise.all([
    rpc('anvil_setCode', [ENTRY_POINT_ADDRESS, entryPointCode]),
    rpc('anvil_setCode', [USDG_ADDRESS, usdgCode]),
  ]);

  let stopping = null;
  const exited = new Promise((resolve) => {
    if (anvil.child.exitCode !== null || anvil.child.signalCode !== null) resolve();
    else anvil.child.once('exit', resolve);
  });
  return {
    rpcUrl,
    port: anvil.port,
    pid: anvil.child.pid,
    chain,
    transport,
    publicClient,
    rpc,
    contracts,
    entryPointAbi: entryPointArtifact.abi,
    operator: signers.operator,
    relayer: signers.relayer,
    testKey,
    testAccount,
    send,
    exclusive,
    deploy,
    receipt,
    /// Calls back with anvil's exit code or signal when it exits, however that happens.
    onExit(callback) {
      exited.then(() => callback(anvil.child.exitCode ?? anvil.child.signalCode));
    },
    /// Stops anvil and resolves once it has exited.
    stop() {
      stopping ??= (async () => {
        agent.destroy();
        if (anvil.child.exitCode === null && anvil.child.signalCode === null) anvil.child.kill('SIGTERM');
        await exited;
      })();
      return stopping;
    },
  };
}
