import { describe, expect, it } from 'vitest';
import { render as preactRender } from 'preact';
import { render, screen, act } from '@testing-library/preact';
import { App } from '../src/app';
import { StateStore } from '../src/state';
import { FakeBridge } from './fake-bridge';

async function mount() {
  const store = new StateStore();
  const stop = store.start();
  const r = render(<App store={store} />);
  await act(async () => {});
  return { store, stop, ...r };
}

describe('start-up', () => {
  it('shows the splash until the controller says otherwise', async () => {
    const bridge = new FakeBridge({ showSplash: true });
    await mount();
    expect(screen.getAllByAltText('Quorvant').length).toBeGreaterThan(0);
    expect(document.querySelector('.splash')).not.toBeNull();
    await bridge.push({ showSplash: false });
    expect(document.querySelector('.splash')).toBeNull();
  });

  it('applies patches that arrive before ready answers on top of its answer', async () => {
    let answer: (v: unknown) => void = () => {};
    window.viewBridge = { call: (a: string) => (a === 'ready' ? new Promise((r) => (answer = r)) : Promise.resolve(null)) };
    const store = new StateStore();
    store.start();
    window.dispatchEvent(new CustomEvent('quorvant:state', { detail: { utcClock: '10:00:01 UTC' } }));
    answer({ ...store.current, utcClock: '10:00:00 UTC', gasPriceGwei: '2.00' });
    await act(async () => {});
    expect(store.current.utcClock).toBe('10:00:01 UTC');
    expect(store.current.gasPriceGwei).toBe('2.00');
  });
});

describe('first drawing', () => {
  it('shows a state that arrived between the first drawing and the subscription', async () => {
    let answer: (v: unknown) => void = () => {};
    window.viewBridge = { call: (a: string) => (a === 'ready' ? new Promise((r) => (answer = r)) : Promise.resolve(null)) };
    const store = new StateStore();
    store.start();
    const root = document.createElement('div');
    document.body.appendChild(root);
    preactRender(<App store={store} />, root);
    answer({ ...store.current, showSplash: false, utcClock: '11:11:11 UTC' });
    await new Promise((r) => setTimeout(r, 100));
    expect(root.querySelector('.splash')).toBeNull();
    expect(root.textContent).toContain('11:11:11 UTC');
    preactRender(null, root);
    root.remove();
  });
});
