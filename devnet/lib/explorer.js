// Minimal explorer pages so that the wallet's explorer links lead somewhere on the devnet. Every value shown is
// escaped; path segments are checked against the address and hash forms before they reach the node.
import { formatEther, formatUnits, getAddress } from 'viem';
import { CHAIN_ID } from './anvil.js';
import { ENTRY_POINT_ADDRESS, USDG_ADDRESS } from './chain.js';
import { ADDRESS_RE, HASH_RE, escapeHtml as e, sendHtml } from './http.js';

function page(title, body) {
  return `<!doctype html><html><head><meta charset="utf-8"><title>${e(title)} · devnet explorer</title>
<style>body{font:14px system-ui,sans-serif;margin:2em;background:#0b0e14;color:#e2e8f0}a{color:#7dd3fc}
table{border-collapse:collapse}td{padding:4px 12px 4px 0;vertical-align:top}td:first-child{color:#94a3b8}
code{word-break:break-all}</style></head><body><p><a href="/explorer">devnet explorer</a> · chain ${CHAIN_ID}</p>
<h1>${e(title)}</h1>${body}</body></html>`;
}

const row = (label, valueHtml) => `<tr><td>${e(label)}</td><td>${valueHtml}</td></tr>`;
const addressLink = (a) => (a ? `<a href="/explorer/address/${e(a)}"><code>${e(a)}</code></a>` : '—');
const txLink = (h) => `<a href="/explorer/tx/${e(h)}"><code>${e(h)}</code></a>`;

async function usdgBalance(chain, address) {
  return chain.publicClient.readContract({
    address: USDG_ADDRESS,
    abi: chain.contracts.Usdg.abi,
    functionName: 'balanceOf',
    args: [address],
  });
}

async function addressPage(address, { chain, wallets, userOps }) {
  const [balance, usdg, code, nonce] = await Promise.all([
    chain.publicClient.getBalance({ address }),
    usdgBalance(chain, address),
    chain.publicClient.getCode({ address }),
    chain.publicClient.getTransactionCount({ address }),
  ]);
  let rows =
    row('ETH', e(formatEther(balance))) +
    row('USDG', e(formatUnits(usdg, 6))) +
    row('nonce', e(nonce)) +
    row('code', code && code !== '0x' ? `${(code.length - 2) / 2} bytes` : 'none (externally owned)');
  const wallet = wallets.get(address.toLowerCase());
  if (wallet) {
    const shardA = await chain.publicClient.readContract({
      address,
      abi: chain.contracts.QuorvantAccount.abi,
      functionName: 'shardA',
    });
    rows += row('Shard A (device)', addressLink(shardA));
    rows += row('Shard B (co-signer)', addressLink(wallet.shardB.address));
    rows += row('Shard C (recovery)', addressLink(wallet.shardC));
    rows += row('TOTP enrolled', wallet.activeTotp ? 'yes' : 'no');
  }
  const ops = [...userOps.entries()].filter(([, op]) => op.sender.toLowerCase() === address.toLowerCase());
  const opList = ops.length
    ? `<h2>UserOperations</h2><ul>${ops.map(([h, op]) => `<li>${txLink(h)} ${op.success ? 'success' : 'reverted'}</li>`).join('')}</ul>`
    : '';
  const title = address === ENTRY_POINT_ADDRESS ? 'EntryPoint v0.6' : address === getAddress(USDG_ADDRESS) ? 'USDG' : 'Address';
  return page(title, `<p><code>${e(address)}</code></p><table>${rows}</table>${opList}`);
}

async function txPage(hash, { chain, userOps }) {
  const op = userOps.get(hash);
  if (op) {
    const rows =
      row('sender', addressLink(op.sender)) +
      row('result', op.success ? 'success' : 'reverted') +
      row('transaction', txLink(op.transactionHash));
    return { status: 200, html: page('UserOperation', `<p><code>${e(hash)}</code></p><table>${rows}</table>`) };
  }
  const tx = await chain.rpc('eth_getTransactionByHash', [hash]);
  if (!tx) return { status: 404, html: page('Not found', `<p>No transaction or UserOperation <code>${e(hash)}</code>.</p>`) };
  const receipt = await chain.rpc('eth_getTransactionReceipt', [hash]);
  const rows =
    row('block', e(tx.blockNumber ? BigInt(tx.blockNumber) : 'pending')) +
    row('from', addressLink(tx.from ? getAddress(tx.from) : null)) +
    row('to', addressLink(tx.to ? getAddress(tx.to) : null)) +
    row('value (ETH)', e(formatEther(BigInt(tx.value)))) +
    row('status', receipt ? (receipt.status === '0x1' ? 'success' : 'reverted') : 'pending') +
    row('gas used', receipt ? e(BigInt(receipt.gasUsed)) : '—') +
    (receipt?.contractAddress ? row('created', addressLink(getAddress(receipt.contractAddress))) : '');
  return { status: 200, html: page('Transaction', `<p><code>${e(hash)}</code></p><table>${rows}</table>`) };
}

function indexPage({ wallets }) {
  const list = [...wallets.values()].map((w) => `<li>${addressLink(w.address)}</li>`).join('');
  return page(
    'Devnet',
    `<table>${row('EntryPoint', addressLink(ENTRY_POINT_ADDRESS))}${row('USDG', addressLink(getAddress(USDG_ADDRESS)))}</table>` +
      `<h2>Registered wallets</h2>${list ? `<ul>${list}</ul>` : '<p>none yet</p>'}`,
  );
}

export async function renderExplorer(res, pathname, ctx) {
  const rest = pathname.replace(/^\/explorer\/?/, '');
  if (rest === '') return sendHtml(res, 200, indexPage(ctx));
  const [kind, value, ...more] = rest.split('/');
  if (more.length === 0 && kind === 'address' && ADDRESS_RE.test(value ?? '')) {
    return sendHtml(res, 200, await addressPage(getAddress(value.toLowerCase()), ctx));
  }
  if (more.length === 0 && kind === 'tx' && HASH_RE.test(value ?? '')) {
    const { status, html } = await txPage(value.toLowerCase(), ctx);
    return sendHtml(res, status, html);
  }
  return sendHtml(res, 404, page('Not found', '<p>Use /explorer/address/0x… or /explorer/tx/0x….</p>'));
}
