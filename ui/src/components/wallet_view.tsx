import { ArrowDownLeft, ArrowLeftRight, ArrowRight, ArrowUpRight, CircleCheck, CircleX, ExternalLink, Fingerprint } from 'lucide-preact';
import type { HistoryRecord } from '../bridge';
import { explorerBase } from '../links';
import { shortAddress, timeAgo, titleCase, usd, ZERO_HASH } from '../format';
import { run, setField, useAppState } from '../store_context';
import { Spinner } from './common';

export function startPairingFromElsewhere() {
  setField('activeView', 'recovery');
  run('startTotpPairing', {});
}

function TwoFactorBanner({ hasKey }: { hasKey: boolean }) {
  return (
    <div class="banner banner-warn">
      <div class="banner-left">
        <Fingerprint size={20} class="warn-icon" />
        <div>
          <div class="banner-title">Two-Factor Recovery Not Configured</div>
          <div class="banner-caption">Pair Google Authenticator or Authy to protect emergency recovery with Shard C.</div>
        </div>
      </div>
      <div class="banner-right">
        {hasKey && (
          <button type="button" class="btn-sm btn-sm-secondary" onClick={() => setField('isBackupOpen', true)}>
            View Backup Key
          </button>
        )}
        <button type="button" class="btn-sm btn-sm-primary" onClick={startPairingFromElsewhere}>
          Set Up 2FA
        </button>
      </div>
    </div>
  );
}

function TxRow({ tx, base }: { tx: HistoryRecord; base: string }) {
  const sent = tx.type === 'send';
  const hasLink = !!tx.hash && tx.hash !== ZERO_HASH;
  // Records written before transfers were watched carry "confirmed" like settled ones.
  const status = tx.status === 'pending' || tx.status === 'failed' ? tx.status : 'confirmed';
  return (
    <div class="tx-row">
      <div class="tx-cell tx-party mono">{shortAddress(tx.counterparty)}</div>
      <div class={`tx-cell tx-amount mono ${sent ? 'tx-out' : 'tx-in'}`}>
        {sent ? '-' : '+'}
        {tx.amount} {tx.asset}
      </div>
      <div class="tx-cell tx-time">{timeAgo(tx.timestamp)}</div>
      <div class={`tx-cell tx-status tx-${status}`} title={status === 'failed' ? tx.reason ?? undefined : undefined}>
        {status === 'pending' ? <Spinner size={14} /> : status === 'failed' ? <CircleX size={14} aria-hidden="true" /> : <CircleCheck size={14} />}
        {titleCase(tx.status ?? '')}
      </div>
      <div class="tx-cell tx-link">
        {hasLink ? (
          <a class="link-muted" href={`${base}/tx/${tx.hash}`} target="_blank" rel="noopener noreferrer">
            View in explorer
            <ExternalLink size={12} />
          </a>
        ) : (
          <span class="tx-genesis">Genesis Mint</span>
        )}
      </div>
    </div>
  );
}

export function WalletView() {
  const s = useAppState();
  const base = explorerBase(s.explorerBaseUrl);
  return (
    <div class="view wallet-view">
      {!s.totpEnrolled && <TwoFactorBanner hasKey={!!s.shardCKey} />}
      <div class="balance-row">
        <div class="total">
          <span class="total-amount mono">${usd(s.totalUsd)}</span>
          <span class="total-unit">USD</span>
        </div>
        <div class="balance-actions">
          <button type="button" class="btn btn-primary btn-lg" onClick={() => run('openSendDialog', {})}>
            <ArrowUpRight size={16} />
            Send
          </button>
          <button type="button" class="btn btn-secondary btn-lg" onClick={() => setField('isReceiveOpen', true)}>
            <ArrowDownLeft size={16} />
            Receive
          </button>
        </div>
      </div>
      <button type="button" class="tokens-bar" onClick={() => setField('activeView', 'tokens')}>
        <span class="tokens-bar-left">
          <span class="tokens-bar-title">Tokens</span>
          <span class="tokens-bar-count">2 Assets</span>
        </span>
        <span class="tokens-bar-right">
          View all
          <ArrowRight size={14} />
        </span>
      </button>
      <section class="tx-section">
        <div class="tx-heading">
          <h3 class="tx-title">
            <ArrowLeftRight size={16} class="muted-icon" />
            Latest transactions
          </h3>
          <a class="link-muted tx-all" href={`${base}/address/${s.walletAddress}`} target="_blank" rel="noopener noreferrer">
            View all
            <ExternalLink size={12} />
          </a>
        </div>
        <div class="tx-list">
          {s.transactions.length === 0 ? (
            <div class="tx-empty">No transactions recorded yet.</div>
          ) : (
            s.transactions.map((tx) => <TxRow key={tx.id} tx={tx} base={base} />)
          )}
        </div>
      </section>
    </div>
  );
}
