import { act } from '@testing-library/preact';
import { STATE_EVENT, type PublishedState } from '../src/bridge';
import { initialState } from '../src/state';

export interface Call {
  action: string;
  args: Record<string, unknown>;
}

/// A stand-in for the host's bridge: answers `ready` with the given state, records every
/// other call, and pushes patches the way the host does.
export class FakeBridge {
  calls: Call[] = [];
  state: PublishedState;
  reject: Record<string, string> = {};

  constructor(overrides: Partial<PublishedState> = {}) {
    this.state = { ...initialState(Date.now()), showSplash: false, ...overrides };
    window.viewBridge = Object.freeze({
      call: (action: string, args: object) => {
        if (action === 'ready') return Promise.resolve(structuredClone(this.state));
        this.calls.push({ action, args: args as Record<string, unknown> });
        if (this.reject[action]) return Promise.reject(this.reject[action]);
        return Promise.resolve(null);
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
    return this.calls.map((c) => c.action);
  }

  sets(): [string, unknown][] {
    return this.calls.filter((c) => c.action === 'set').map((c) => [c.args.field as string, c.args.value]);
  }
}
