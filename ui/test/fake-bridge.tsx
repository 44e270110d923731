import { act, render } from '@testing-library/preact';
import { STATE_EVENT, type PublishedState } from '../src/bridge';
import { App } from '../src/app';
import { initialState, StateStore } from '../src/state';

export interface Call {
  action: string;
  args: Record<string, unknown>;
}

/// A stand-in for the host's bridge: answers `ready` with its state, records every other call,
/// applies `set` the way the controller does (echoing the field back as a patch), and lets a
/// test push patches. `answers` gives the result of an action (default null).
export class FakeBridge {
  calls: Call[] = [];
  state: PublishedState;
  answers: Record<string, unknown> = {};

  constructor(overrides: Partial<PublishedState> = {}) {
    this.state = { ...initialState(Date.now()), showSplash: false, ...overrides };
    window.viewBridge = Object.freeze({
      call: (action: string, args: object) => {
        if (action === 'ready') return Promise.resolve(structuredClone(this.state));
        const a = args as Record<string, unknown>;
        this.calls.push({ action, args: a });
        if (action === 'set') {
          const patch = { [a.field as string]: a.value } as Partial<PublishedState>;
          this.state = { ...this.state, ...patch };
          queueMicrotask(() => window.dispatchEvent(new CustomEvent(STATE_EVENT, { detail: patch })));
        }
        return Promise.resolve(this.answers[action] ?? null);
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
