// Screenshots of every view and dialog in the real program (automation build) at 900x650, and
// of the wallet view at 560 px. It starts WebKitWebDriver, opens a session on the program,
// pushes each scene's state into the page the way the host does, and saves window shots.
//   usage (with a display, e.g. under tests/host/with-xvfb.sh):
//   node scripts/screenshots.mjs <quorvant-desktop-automation> <out-dir>
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const [binary, outDir] = process.argv.slice(2);
if (!binary || !outDir) {
  console.error('usage: node scripts/screenshots.mjs <program> <out-dir>');
  process.exit(2);
}
fs.mkdirSync(outDir, { recursive: true });
const HERE = dirname(fileURLToPath(import.meta.url));
const A = '0x1234567890AbcdEF1234567890aBcdef12345678';
const wallet = { address: A, shardAAddress: '0xAaAa000000000000000000000000000000001111', shardBAddress: '0xbBbB000000000000000000000000000000002222', serviceHost: '127.0.0.1' };
const now = Date.now();
const QR = 'data:image/png;base64,' + fs.readFileSync(join(HERE, '..', 'public', 'logo.png')).toString('base64');
const txs = [
  { id: 'tx-1', hash: '0x' + 'ab'.repeat(32), type: 'send', counterparty: '0x9999888877776666555544443333222211110000', amount: '12.5', asset: 'USDG', timestamp: now - 3600e3, status: 'confirmed' },
  { id: 'tx-0', hash: '0x' + '0'.repeat(64), type: 'receive', counterparty: '0x0000000000000000000000000000000000000000', amount: '100', asset: 'USDG', timestamp: now - 2 * 86400e3, status: 'confirmed' },
];
const reset = { showSplash: false, wallet: null, walletAddress: '', isSendOpen: false, isReceiveOpen: false, isBackupOpen: false, isRecoverOpen: false, activeView: 'wallet', toasts: [], isBusy: false, totpEnrolled: false, totpSecret: null, totpQr: null, shardCKey: '', openFaqIndex: null, showBackupHelp: false, sendStep: 'form', isSimulating: false, simulation: null, pairingCode: '' };
const base = { wallet, walletAddress: A, usdgBalance: '112.50', ethBalance: '0.0100', ethPrice: 2450, totalUsd: 137, transactions: txs, lastSyncTime: now, explorerBaseUrl: 'http://127.0.0.1:8787/explorer', gasPriceGwei: '1.06' };
const key = '0x' + '3f'.repeat(32);
const sim = { status: 'success', gasLimit: 65000, gasPriceGwei: '1.06', estimatedFeeEth: '0.000069', estimatedFeeUsd: '0.1688', message: 'Simulation passed. Contract call verified with zero reverts.' };
const R = '0xabcdef0123456789abcdef0123456789abcdef01';
const scenes = {
  splash: { showSplash: true },
  welcome: { openFaqIndex: 1 },
  welcome_busy: { isBusy: true, toasts: [{ id: 'a', type: 'error', title: 'Account Creation Failed', message: 'Co-signer service is warming up. Please retry in a few seconds.' }] },
  recover: { isRecoverOpen: true, recoverAddress: A, recoverShardCKey: key, recoverCode: '123456' },
  wallet: { ...base, shardCKey: key, toasts: [{ id: 'a', type: 'success', title: 'Copied', message: 'Wallet address copied to clipboard' }] },
  wallet_narrow: { ...base, shardCKey: key },
  tokens: { ...base, activeView: 'tokens' },
  shards: { ...base, activeView: 'shards', shardCKey: key, shardCAddress: '0xCcCc000000000000000000000000000000003333' },
  shards_note: { ...base, activeView: 'shards', shardCAddress: '0xCcCc000000000000000000000000000000003333' },
  recovery_setup: { ...base, activeView: 'recovery' },
  recovery_pairing: { ...base, activeView: 'recovery', totpSecret: 'JBSWY3DPEHPK3PXP', totpQr: QR, pairingCode: '12345' },
  recovery_active: { ...base, activeView: 'recovery', totpEnrolled: true },
  backup: { ...base, isBackupOpen: true, shardCKey: key, showBackupHelp: true },
  send_form: { ...base, isSendOpen: true, sendAssetChoice: 'ETH', sendRecipient: R, sendAmount: '0.005' },
  send_sim: { ...base, isSendOpen: true, sendStep: 'preview', isSimulating: true, sendAssetChoice: 'USDG', sendRecipient: R, sendAmount: '10' },
  send_preview: { ...base, isSendOpen: true, sendStep: 'preview', simulation: sim, sendAssetChoice: 'USDG', sendRecipient: R, sendAmount: '10' },
  send_busy: { ...base, isSendOpen: true, sendStep: 'preview', simulation: sim, isBusy: true, sendAssetChoice: 'USDG', sendRecipient: R, sendAmount: '10' },
  receive: { ...base, isReceiveOpen: true, receiveQr: QR },
};
const out = Object.entries(scenes).map(([name, s]) => ({ name, width: name.endsWith('narrow') ? 560 : 900, height: 650, patch: { ...reset, ...s } }));

const freePort = () =>
  new Promise((r) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => {
      const p = s.address().port;
      s.close(() => r(p));
    });
  });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const port = await freePort();
const driver = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: 'inherit' });
const driverUrl = `http://127.0.0.1:${port}`;
async function wd(method, path, body) {
  const res = await fetch(driverUrl + path, { method, headers: { 'content-type': 'application/json' }, body: body ? JSON.stringify(body) : undefined });
  const j = await res.json();
  if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(j)}`);
  return j.value;
}
for (let i = 0; i < 100; i++) {
  try {
    await fetch(`${driverUrl}/status`);
    break;
  } catch {
    await sleep(100);
  }
}
const session = await wd('POST', '/session', {
  capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } } },
});
const sid = session.sessionId;
try {
  await sleep(2000);
  for (const { name, width, height, patch } of out) {
    await wd('POST', `/session/${sid}/window/rect`, { width, height });
    await wd('POST', `/session/${sid}/execute/sync`, {
      script: 'window.dispatchEvent(new CustomEvent("quorvant:state", { detail: arguments[0] }));',
      args: [patch],
    });
    await sleep(600);
    const png = await wd('GET', `/session/${sid}/screenshot`);
    fs.writeFileSync(join(outDir, `${name}.png`), Buffer.from(png, 'base64'));
    console.log(`${name}.png ${width}x${height}`);
  }
} finally {
  await wd('DELETE', `/session/${sid}`).catch(() => {});
  driver.kill();
}
