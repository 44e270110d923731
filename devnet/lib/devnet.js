// The whole devnet in one process: anvil (a child), the chain set-up, and the HTTP stand-in.
import { startAnvil } from './anvil.js';

function listen(server, port) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      server.off('error', reject);
      resolve(server.address().port);
    });
  });
}

/// Starts everything; resolves with the endpoints, the READY record and stop(). Ports 0 pick free ones.
export async function startDevnet({ rpcPort = 8545, servicePort = 8787, ethPrice = 3000, verbose = false } = {}) {
  const started = performance.now();
  // anvil boots while the heavier modules load.
  const anvilStarting = startAnvil({ port: rpcPort, verbose });
  anvilStarting.catch(() => {});
  let chain;
  try {
    const [{ setupChain }, { createService }] = await Promise.all([import('./chain.js'), import('./service.js')]);
    chain = await setupChain(await anvilStarting);
    const log = verbose ? (line) => process.stderr.write(`[devnet] ${line}\n`) : () => {};
    const service = createService({ chain, ethPrice, log });
    const port = await listen(service.server, servicePort);
    const base = `http://127.0.0.1:${port}`;
    const { ENTRY_POINT_ADDRESS, USDG_ADDRESS } = await import('./chain.js');
    const ready = {
      rpc: chain.rpcUrl,
      service: base,
      price: base,
      explorer: `${base}/explorer`,
      chainId: 4663,
      entryPoint: ENTRY_POINT_ADDRESS,
      usdg: USDG_ADDRESS,
      dev: {
        faucet: `${base}/dev/faucet`,
        totp: `${base}/dev/wallets/{wallet}/totp`,
        relay: `${base}/dev/relay`,
        price: `${base}/dev/price`,
      },
      testKey: { address: chain.testAccount.address, privateKey: chain.testKey },
      relayer: chain.relayer.address,
      pid: process.pid,
      anvilPid: chain.pid,
      startupMs: Math.round(performance.now() - started),
    };
    let stopping = null;
    return {
      ready,
      chain,
      service,
      stop() {
        stopping ??= (async () => {
          service.server.closeAllConnections?.();
          await Promise.all([new Promise((r) => service.server.close(() => r())), chain.stop()]);
        })();
        return stopping;
      },
    };
  } catch (err) {
    if (chain) await chain.stop();
    else anvilStarting.then((a) => a.child.kill('SIGKILL'), () => {});
    throw err;
  }
}
