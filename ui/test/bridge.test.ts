import { describe, expect, it } from 'vitest';
import { ACTION_NAMES, REPLIES, SETTABLE_FIELDS } from '../src/bridge';
import { FakeBridge, SHARED_TABLE } from './fake-bridge';

describe('the page and the controller share one table of actions', () => {
  it('declares exactly the actions, reply kinds and settable fields of the table', () => {
    expect([...ACTION_NAMES].sort()).toEqual(Object.keys(SHARED_TABLE.actions).sort());
    for (const action of ACTION_NAMES) expect([action, REPLIES[action]]).toEqual([action, SHARED_TABLE.actions[action].reply]);
    expect([...SETTABLE_FIELDS].sort()).toEqual(Object.keys(SHARED_TABLE.settable).sort());
  });

  it('the fake bridge answers only what the controller answers', async () => {
    const bridge = new FakeBridge();
    await expect(window.viewBridge!.call('launchRockets', {})).rejects.toBe('Command launchRockets not found');
    await expect(window.viewBridge!.call('set', { field: 'isBusy', value: true })).rejects.toBe('Field isBusy cannot be set');
    expect(await window.viewBridge!.call('confirmTotpPairing', {})).toBe(false);
    expect(() => (bridge.answers.createAccount = true)).toThrow();
    expect(() => (bridge.answers.confirmTotpPairing = null)).toThrow();
    bridge.answers.confirmTotpPairing = true;
    expect(await window.viewBridge!.call('confirmTotpPairing', {})).toBe(true);
  });
});
