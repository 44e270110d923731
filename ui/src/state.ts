import { call, STATE_EVENT, type PublishedState } from './bridge';

/// The first frame's state, before the controller has answered `ready`.
export function initialState(now: number = Date.now()): PublishedState {
  return {
    wallet: null, walletAddress: '', ownerCheck: 'none', shardCAddress: '', shardCKey: '', totpEnrolled: false,
    ethBalance: '0.0000', usdgBalance: '0.00', isSyncing: false, lastSyncTime: now,
    ethPrice: 2450, ethPriceTime: 0, gasPriceGwei: '1.06', totalUsd: 0, explorerBaseUrl: '',
    showSplash: true, activeView: 'wallet', isSendOpen: false, isReceiveOpen: false,
    isBackupOpen: false, isRecoverOpen: false, receiveQr: null, revealBackupKey: false,
    showBackupHelp: false, revealShardCKey: false, openFaqIndex: null,
    sendAssetChoice: 'USDG', sendRecipient: '', sendRecipientChecksum: '', sendAmount: '', sendStep: 'form',
    isSimulating: false, simulation: null, lastTxHash: null, isBusy: false,
    recoverAddress: '', recoverShardCKey: '', recoverCode: '', isRecovering: false,
    totpSecret: null, totpUri: null, totpQr: null, pairingCode: '', isConfirmingTotp: false,
    transactions: [], toasts: [], utcClock: clockText(now),
  };
}

function clockText(now: number): string {
  const d = new Date(now);
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(d.getUTCHours())}:${two(d.getUTCMinutes())}:${two(d.getUTCSeconds())} UTC`;
}

type Listener = (s: PublishedState) => void;

/// Holds the latest published state. Patches that arrive before `ready` has answered are
/// kept and applied on top of its answer, in order, so nothing newer is overwritten.
export class StateStore {
  private state: PublishedState;
  private listeners = new Set<Listener>();
  private pending: Partial<PublishedState>[] | null = [];

  constructor(initial: PublishedState = initialState()) {
    this.state = initial;
  }

  get current(): PublishedState {
    return this.state;
  }

  subscribe(fn: Listener): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  /// Starts listening for patches and asks for the whole state.
  start(target: Window = window): () => void {
    const onPatch = (e: Event) => {
      const detail = (e as CustomEvent<Partial<PublishedState>>).detail;
      if (!detail || typeof detail !== 'object') return;
      if (this.pending) this.pending.push(detail);
      else this.apply(detail);
    };
    target.addEventListener(STATE_EVENT, onPatch);
    call('ready', {}).then(
      (whole) => {
        const queued = this.pending ?? [];
        this.pending = null;
        let next: PublishedState = { ...this.state, ...(whole as PublishedState) };
        for (const p of queued) next = { ...next, ...p };
        this.replace(next);
      },
      (err) => {
        console.error('View bridge ready failed:', err);
        const queued = this.pending ?? [];
        this.pending = null;
        for (const p of queued) this.apply(p);
      },
    );
    return () => target.removeEventListener(STATE_EVENT, onPatch);
  }

  private apply(patch: Partial<PublishedState>) {
    this.replace({ ...this.state, ...patch });
  }

  private replace(next: PublishedState) {
    this.state = next;
    for (const fn of this.listeners) fn(next);
  }
}
