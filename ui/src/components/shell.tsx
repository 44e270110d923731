import {
  CircleAlert, CircleCheck, Clock, Coins, Copy, Fingerprint, Fuel, Lock, LogOut, RefreshCw,
  ShieldCheck, Wallet, X,
} from 'lucide-preact';
import type { LucideIcon } from 'lucide-preact';
import type { PublishedState, ToastRecord, ViewName } from '../bridge';
import { footerPrice, shortAddress, timeAgo } from '../format';
import { copy, run, setField, useAppState } from '../store_context';

export const RESET_QUESTION =
  'Are you sure you want to reset this wallet from this device? Make sure you have backed up your keys before resetting.';

const RAIL: { view: ViewName; tip: string; Icon: LucideIcon }[] = [
  { view: 'wallet', tip: 'Wallet', Icon: Wallet },
  { view: 'tokens', tip: 'Tokens', Icon: Coins },
  { view: 'shards', tip: 'Shard Health', Icon: ShieldCheck },
  { view: 'recovery', tip: '2FA Recovery', Icon: Fingerprint },
];

export function NavigationRail() {
  const s = useAppState();
  const reset = () => {
    if (window.confirm(RESET_QUESTION)) run('resetWallet', {});
  };
  return (
    <nav class="rail">
      <div class="rail-logo">
        <img src="/logo.png" alt="Quorvant" width={32} height={32} />
      </div>
      <div class="rail-views">
        {RAIL.map(({ view, tip, Icon }) => (
          <button
            type="button"
            key={view}
            class={`rail-btn${s.activeView === view ? ' active' : ''}`}
            title={tip}
            aria-label={tip}
            aria-current={s.activeView === view ? 'page' : undefined}
            onClick={() => setField('activeView', view)}
          >
            <Icon size={20} />
          </button>
        ))}
      </div>
      <div class="rail-bottom">
        <button type="button" class="rail-reset" title="Reset Wallet / Start Afresh" aria-label="Reset Wallet / Start Afresh" onClick={reset}>
          <LogOut size={16} />
        </button>
        <div class="rail-keystore" title="Client Keystore Armed (2-of-3)" role="img" aria-label="Client Keystore Armed (2-of-3)">
          <Lock size={16} />
          <span class="rail-keystore-dot" />
        </div>
      </div>
    </nav>
  );
}

/// What the chain has said about the address shown: nothing while it is this wallet's account.
export function OwnerNote({ check }: { check: PublishedState['ownerCheck'] }) {
  if (check === 'pending') return <span class="owner-note" role="status">Not yet verified on chain</span>;
  if (check === 'failed') return <span class="owner-note failed" role="status">Not this wallet's account on chain</span>;
  return null;
}

export function HeaderBar() {
  const s = useAppState();
  return (
    <header class="header">
      <div class="header-left">
        <span class="sync-label">
          Last sync <strong class="sync-time">{timeAgo(s.lastSyncTime)}</strong>
        </span>
        <button
          type="button"
          class={`sync-btn${s.isSyncing ? ' syncing' : ''}`}
          disabled={s.isSyncing}
          onClick={() => run('refreshBalances', { address: s.walletAddress })}
        >
          <RefreshCw size={12} class={s.isSyncing ? 'spin' : ''} />
          Sync
        </button>
        <span class="divider-v" />
        <span class="network-badge">
          <img src="/rh-icon.png" alt="Robinhood" width={16} height={16} />
          Robinhood Chain
        </span>
      </div>
      <div class="address-pill">
        <span class="mono">{shortAddress(s.walletAddress)}</span>
        <OwnerNote check={s.ownerCheck} />
        {s.ownerCheck !== 'failed' && (
          <button type="button" class="icon-btn" title="Copy address" aria-label="Copy address" onClick={() => copy(s.walletAddress, 'Wallet address')}>
            <Copy size={12} />
          </button>
        )}
      </div>
    </header>
  );
}

export function StatusFooter() {
  const s = useAppState();
  return (
    <footer class="footer">
      <div class="footer-left">
        <Clock size={14} class="footer-clock-icon" />
        <span class="mono footer-clock">{s.utcClock}</span>
      </div>
      <div class="footer-right mono">
        <span class="footer-item" title="Estimated gas price">
          <Fuel size={14} class="footer-gas-icon" />
          {s.gasPriceGwei} Gwei
        </span>
        <span class="divider-v short" />
        <span class="footer-item" title="Live Ethereum price (CoinGecko)">
          <img src="/eth.jpeg" alt="ETH" width={14} height={14} class="footer-eth" />
          ETH ${footerPrice(s.ethPrice)}
        </span>
      </div>
    </footer>
  );
}

const TOAST_ICON = { success: CircleCheck, error: CircleAlert, info: RefreshCw } as const;

function Toast({ t }: { t: ToastRecord }) {
  const Icon = TOAST_ICON[t.type] ?? RefreshCw;
  return (
    <div class={`toast toast-${t.type}`} role={t.type === 'error' ? 'alert' : 'status'} aria-atomic="true">
      <Icon size={16} class="toast-icon" />
      <div class="toast-body">
        <div class="toast-title">{t.title}</div>
        {t.message ? <div class="toast-message">{t.message}</div> : null}
      </div>
      <button type="button" class="icon-btn toast-close" aria-label="Dismiss notice" onClick={() => run('dismissToast', { id: t.id })}>
        <X size={14} />
      </button>
    </div>
  );
}

export function ToastStack() {
  const s = useAppState();
  return (
    <div class="toast-stack" aria-live="polite">
      {s.toasts.map((t) => (
        <Toast key={t.id} t={t} />
      ))}
    </div>
  );
}

export function SplashOverlay() {
  return (
    <div class="splash">
      <img class="splash-logo" src="/logo.png" alt="Quorvant" width={80} height={80} />
    </div>
  );
}
