/**
 * The contract between the page and the controller.
 *
 * Transport: the host injects, before any page script, a frozen global `viewBridge` with
 * `call(action, args) -> Promise`. A rejection is a plain string. State reaches the page as
 * `window` events "quorvant:state" whose `detail` is a patch: the changed top-level fields of
 * `PublishedState`, whole (a list or a record is always sent complete, never merged deeper).
 * The first call is `ready`; it resolves to the whole `PublishedState`, also after a reload.
 * An unknown action rejects with "Command " + name + " not found".
 *
 * Every action takes one JSON object of named arguments ({} when it takes none) and resolves
 * to null unless said otherwise. app/view_actions.json holds the same list with each reply's
 * type; the controller's tests and the page's tests both check against it. Actions are handled in the order they are sent (a `set` of a
 * field followed by the action that reads it sees the new value). The controller runs its flows in the background: an action
 * that starts a flow resolves once the flow has started; its outcome arrives as state
 * (notices included). No action rejects for a failure the user should read; a rejection means
 * a malformed call.
 *
 *   ready              {}                                  -> PublishedState
 *   createAccount      {}
 *   resetWallet        {}          (the page has already asked the yes/no question)
 *   submitRecovery     {}          reads recoverAddress, recoverShardCKey, recoverCode
 *   startTotpPairing   {}
 *   confirmTotpPairing {}          reads pairingCode; resolves when its flow has ended -> boolean:
 *                                  true when the service accepted the code, else false (nothing
 *                                  done, refused, or failed). The page ends a re-pairing on true.
 *   openSendDialog     {}
 *   previewTransfer    {}          reads sendRecipient, sendAmount, sendAssetChoice
 *   simulateTransfer   { recipient: string, amount: string, asset: "USDG" | "ETH" }
 *   confirmTransfer    {}
 *   refreshBalances    { address: string }
 *   refreshGasPrice    {}
 *   refreshEthPrice    { force?: boolean }                 (false when absent)
 *   notify             { type: "success" | "error" | "info", title: string, message: string }
 *   dismissToast       { id: string }
 *   copyToClipboard    { text: string, label: string }
 *   set                { field: SettableField, value }     the fields the views own, below
 *
 * `set` refuses (rejects) any field not listed in `SettableFields`, and a value of the wrong
 * type for its field. `totpSecret` and `totpQr` accept only null: the view clears them when
 * the user asks to pair the authenticator again, and only the controller fills them.
 *
 * The page trims and filters input before `set` (recipient, amount, recovery fields, codes);
 * the controller stores the value it is given.
 */

export type ViewName = 'wallet' | 'tokens' | 'shards' | 'recovery';
export type AssetSymbol = 'USDG' | 'ETH';
export type SendStep = 'form' | 'preview';
export type ToastType = 'success' | 'error' | 'info';
/** Whether the chain confirms that walletAddress is this wallet's account. */
export type OwnerCheck = 'none' | 'pending' | 'verified' | 'failed';

/** The loaded wallet as the page sees it; keys never travel here. */
export interface WalletSummary {
  /** the smart account's address */
  address: string;
  /** Shard A's (device key's) address */
  shardAAddress: string;
  /** Shard B's (co-signer's) address */
  shardBAddress: string;
  /** host name of the co-signing service (the host of SERVICE_BASE_URL), e.g. "127.0.0.1" */
  serviceHost: string;
}

export interface HistoryRecord {
  id: string;
  /** absent or empty when the service's answer carried no hash */
  hash?: string | null;
  type: string;
  counterparty: string;
  amount: string;
  asset: string;
  /** milliseconds since the epoch */
  timestamp: number;
  /** "pending" until the chain has the transfer, then "confirmed" or "failed" */
  status: string;
  /** why a failed transfer failed */
  reason?: string | null;
}

export interface SimulationRecord {
  status: 'success' | 'warning';
  gasLimit: number;
  gasPriceGwei: string;
  estimatedFeeEth: string;
  estimatedFeeUsd: string;
  message: string;
}

export interface ToastRecord {
  id: string;
  type: ToastType;
  title: string;
  message: string;
}

/** Everything the page may read. Dates are milliseconds since the epoch. */
export interface PublishedState {
  // wallet identity
  wallet: WalletSummary | null;
  walletAddress: string;
  /** "none" without a wallet; until "verified" no QR code of the address is offered */
  ownerCheck: OwnerCheck;
  shardCAddress: string;
  /** in memory only; empty after a restore */
  shardCKey: string;
  totpEnrolled: boolean;
  // balances and market
  ethBalance: string;
  usdgBalance: string;
  isSyncing: boolean;
  lastSyncTime: number;
  ethPrice: number;
  ethPriceTime: number;
  gasPriceGwei: string;
  /** usdgBalance + ethBalance × ethPrice, non-numbers counting 0 */
  totalUsd: number;
  /** EXPLORER_BASE_URL, fixed for the run: the page builds its explorer links from it */
  explorerBaseUrl: string;
  // navigation and dialogs
  showSplash: boolean;
  activeView: ViewName;
  isSendOpen: boolean;
  isReceiveOpen: boolean;
  isBackupOpen: boolean;
  isRecoverOpen: boolean;
  /** PNG data URL of walletAddress, or null */
  receiveQr: string | null;
  revealBackupKey: boolean;
  showBackupHelp: boolean;
  revealShardCKey: boolean;
  openFaqIndex: 0 | 1 | null;
  // send form
  sendAssetChoice: AssetSymbol;
  sendRecipient: string;
  /** sendRecipient in EIP-55 form when it is an address, else empty */
  sendRecipientChecksum: string;
  sendAmount: string;
  sendStep: SendStep;
  isSimulating: boolean;
  simulation: SimulationRecord | null;
  lastTxHash: string | null;
  isBusy: boolean;
  // recovery form and two-factor pairing
  recoverAddress: string;
  recoverShardCKey: string;
  recoverCode: string;
  isRecovering: boolean;
  totpSecret: string | null;
  totpUri: string | null;
  /** PNG data URL of totpUri, or null */
  totpQr: string | null;
  pairingCode: string;
  isConfirmingTotp: boolean;
  // lists and clock
  /** newest first */
  transactions: HistoryRecord[];
  /** oldest first */
  toasts: ToastRecord[];
  utcClock: string;
}

/** The fields the views own, with the type `set` accepts for each. */
export interface SettableFields {
  activeView: ViewName;
  isSendOpen: boolean;
  isReceiveOpen: boolean;
  isBackupOpen: boolean;
  isRecoverOpen: boolean;
  revealBackupKey: boolean;
  showBackupHelp: boolean;
  revealShardCKey: boolean;
  openFaqIndex: 0 | 1 | null;
  sendAssetChoice: AssetSymbol;
  sendRecipient: string;
  sendAmount: string;
  /** the view only ever sets "form" (its "Back") */
  sendStep: SendStep;
  recoverAddress: string;
  recoverShardCKey: string;
  recoverCode: string;
  pairingCode: string;
  totpSecret: null;
  totpQr: null;
}

export type SettableField = keyof SettableFields;

export const SETTABLE_FIELDS: readonly SettableField[] = [
  'activeView', 'isSendOpen', 'isReceiveOpen', 'isBackupOpen', 'isRecoverOpen',
  'revealBackupKey', 'showBackupHelp', 'revealShardCKey', 'openFaqIndex',
  'sendAssetChoice', 'sendRecipient', 'sendAmount', 'sendStep',
  'recoverAddress', 'recoverShardCKey', 'recoverCode', 'pairingCode',
  'totpSecret', 'totpQr',
];

type Empty = Record<string, never>;

/** Every action with its argument shape and its result. */
export interface Actions {
  ready: { args: Empty; result: PublishedState };
  createAccount: { args: Empty; result: null };
  resetWallet: { args: Empty; result: null };
  submitRecovery: { args: Empty; result: null };
  startTotpPairing: { args: Empty; result: null };
  confirmTotpPairing: { args: Empty; result: boolean };
  openSendDialog: { args: Empty; result: null };
  previewTransfer: { args: Empty; result: null };
  simulateTransfer: { args: { recipient: string; amount: string; asset: AssetSymbol }; result: null };
  confirmTransfer: { args: Empty; result: null };
  refreshBalances: { args: { address: string }; result: null };
  refreshGasPrice: { args: Empty; result: null };
  refreshEthPrice: { args: { force?: boolean }; result: null };
  notify: { args: { type: ToastType; title: string; message: string }; result: null };
  dismissToast: { args: { id: string }; result: null };
  copyToClipboard: { args: { text: string; label: string }; result: null };
  set: { args: { [F in SettableField]: { field: F; value: SettableFields[F] } }[SettableField]; result: null };
}

export type ActionName = keyof Actions;

export const ACTION_NAMES: readonly ActionName[] = [
  'ready', 'createAccount', 'resetWallet', 'submitRecovery', 'startTotpPairing',
  'confirmTotpPairing', 'openSendDialog', 'previewTransfer', 'simulateTransfer',
  'confirmTransfer', 'refreshBalances', 'refreshGasPrice', 'refreshEthPrice', 'notify',
  'dismissToast', 'copyToClipboard', 'set',
];

/** The kind of value an action resolves to, as app/view_actions.json names it. */
export type ReplyKind = 'null' | 'boolean' | 'state';
type KindOf<R> = [R] extends [null] ? 'null' : [R] extends [boolean] ? 'boolean' : 'state';

/** Each action's reply kind, held to `Actions` by the compiler and to the shared table by a test. */
export const REPLIES: { [A in ActionName]: KindOf<Actions[A]['result']> } = {
  ready: 'state', createAccount: 'null', resetWallet: 'null', submitRecovery: 'null',
  startTotpPairing: 'null', confirmTotpPairing: 'boolean', openSendDialog: 'null',
  previewTransfer: 'null', simulateTransfer: 'null', confirmTransfer: 'null',
  refreshBalances: 'null', refreshGasPrice: 'null', refreshEthPrice: 'null', notify: 'null',
  dismissToast: 'null', copyToClipboard: 'null', set: 'null',
};

/** What the host injects as `window.viewBridge`. */
export interface ViewBridge {
  call(action: string, args: object): Promise<unknown>;
}

export const STATE_EVENT = 'quorvant:state';

declare global {
  interface Window {
    viewBridge?: ViewBridge;
  }
  interface WindowEventMap {
    'quorvant:state': CustomEvent<Partial<PublishedState>>;
  }
}

/** Calls one action. Rejections stay plain strings. */
export function call<A extends ActionName>(action: A, args: Actions[A]['args']): Promise<Actions[A]['result']> {
  const bridge = window.viewBridge;
  if (!bridge) return Promise.reject('View bridge not available');
  return bridge.call(action, args) as Promise<Actions[A]['result']>;
}

/** Sets one field the views own. */
export function set<F extends SettableField>(field: F, value: SettableFields[F]): Promise<null> {
  return call('set', { field, value } as Actions['set']['args']);
}
