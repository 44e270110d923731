import { act, render } from '@testing-library/preact';
import { STATE_EVENT, type PublishedState, type ReplyKind } from '../src/bridge';
import { App } from '../src/app';
import { initialState, StateStore } from '../src/state';
import table from '../../app/view_actions.json';

/// The table the controller's own tests hold it to: every action it answers, with the kind of
/// its answer, and the fields `set` takes.
export const SHARED_TABLE = table as {
  actions: Record<string, { reply: ReplyKind; args: Record<string, unknown> }>;
  settable: Record<string, unknown>;
};

function kindOf(value: unknown): ReplyKind | 'other' {
  if (value === null) return 'null';
  if (typeof value === 'boolean') return 'boolean';
  if (typeof value === 'object' && value !== null && 'wallet' in value && 'toasts' in value) return 'state';
  return 'other';
}

export interface Call {
  action: string;
  args: Record<string, unknown>;
}

/// A stand-in for the host's bridge: answers `ready` with its state, records every other call,
/// applies `set` the way the controller does (echoing the field back as a patch), and lets a
/// test push patches. It answers only what the controller can: an action missing from the
/// shared table is refused as the controller refuses it, and `answers` (the result of an
/// action; by default null, or false for a boolean reply) must be of the table's kind.
export class FakeBridge {
  calls: Call[] = [];
  state: PublishedState;
  /// Checked as it is written, so a test cannot make the fake say what the controller never says.
  answers: Record<string, unknown> = new Proxy({} as Record<string, unknown>, {
    set(target, action: string, value) {
      const entry = SHARED_TABLE.actions[action];
      if (!entry || kindOf(value) !== entry.reply) {
        throw new Error(`the controller never answers ${action} with ${JSON.stringify(value)}`);
      }
      target[action] = value;
      return true;
    },
  });

  constructor(overrides: Partial<PublishedState> = {}) {
    this.state = { ...initialState(Date.now()), showSplash: false, ...overrides };
    window.viewBridge = Object.freeze({
      call: (action: string, args: object) => {
        const entry = SHARED_TABLE.actions[action];
        if (!entry) return Promise.reject(`Command ${action} not found`);
        if (action === 'ready') return Promise.resolve(structuredClone(this.state));
        const a = args as Record<string, unknown>;
        this.calls.push({ action, args: a });
        if (action === 'set') {
          const field = a.field as string;
          if (!(field in SHARED_TABLE.settable)) return Promise.reject(`Field ${field} cannot be set`);
          const patch = { [field]: a.value } as Partial<PublishedState>;
          this.state = { ...this.state, ...patch };
          queueMicrotask(() => window.dispatchEvent(new CustomEvent(STATE_EVENT, { detail: patch })));
        }
        return Promise.resolve(action in this.answers ? this.answers[action] : entry.reply === 'boolean' ? false : null);
      },
    });
  }

  /// Sends a patch as the host would, and lets the page redraw.
  async push(patch: Partial<PublishedState>) {
    this.state = { ...this.state, ...patch };
    await act(() => {
      window.dispatchEvent(new CustomEvent(STATE_EVENT, { detail: patch }));
    });
  }

  actions(): string[] {
    return this.calls.filter((c) => c.action !== 'set').map((c) => c.action);
  }

  sets(): [string, unknown][] {
    return this.calls.filter((c) => c.action === 'set').map((c) => [c.args.field as string, c.args.value]);
  }

  clear() {
    this.calls = [];
  }
}

export const ADDRESS = '0x1234567890AbcdEF1234567890aBcdef12345678';

export const WALLET = {
  address: ADDRESS,
  shardAAddress: '0xAaAa000000000000000000000000000000001111',
  shardBAddress: '0xbBbB000000000000000000000000000000002222',
  serviceHost: 'cosigner.example',
};

/// Draws the whole window against a fake bridge holding `overrides`, and waits for `ready`.
export async function mount(overrides: Partial<PublishedState> = {}) {
  const bridge = new FakeBridge(overrides);
  const store = new StateStore();
  store.start();
  const view = render(<App store={store} />);
  await settle();
  return { bridge, store, ...view };
}

/// A wallet is loaded, the chain has confirmed it: the wallet layout is shown.
export function withWallet(overrides: Partial<PublishedState> = {}) {
  return mount({ wallet: WALLET, walletAddress: ADDRESS, ownerCheck: 'verified', ...overrides });
}

/// Lets pending bridge answers and patches land.
export async function settle() {
  await act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });
}
