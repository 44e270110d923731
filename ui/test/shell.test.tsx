import { describe, expect, it, vi } from 'vitest';
import userEvent from '@testing-library/user-event';
import { fireEvent, render, screen, within } from '@testing-library/preact';
import { ADDRESS, mount, settle, withWallet } from './fake-bridge';
import { RESET_QUESTION } from '../src/components/shell';
import { ModalFrame } from '../src/components/common';

describe('layouts', () => {
  it('without a wallet shows the welcome screen and the footer, no rail or header', async () => {
    await mount();
    expect(screen.getByText('Quorvant Self-Custody')).toBeTruthy();
    expect(document.querySelector('.rail')).toBeNull();
    expect(document.querySelector('.header')).toBeNull();
    expect(document.querySelector('.footer')).not.toBeNull();
  });

  it('a loaded wallet replaces the welcome screen; a reset brings it back', async () => {
    const { bridge } = await mount();
    await bridge.push({ wallet: { address: ADDRESS, shardAAddress: '', shardBAddress: '', serviceHost: 'h' }, walletAddress: ADDRESS });
    expect(screen.queryByText('Quorvant Self-Custody')).toBeNull();
    expect(document.querySelector('.rail')).not.toBeNull();
    expect(screen.getByText('0x1234...5678')).toBeTruthy();
    await bridge.push({ wallet: null, walletAddress: '' });
    expect(screen.getByText('Quorvant Self-Custody')).toBeTruthy();
  });

  it('the splash covers everything but the notices', async () => {
    await mount({ showSplash: true, toasts: [{ id: 't1', type: 'info', title: 'Hello', message: '' }] });
    const splash = document.querySelector('.splash')!;
    const stack = document.querySelector('.toast-stack')!;
    expect(splash.compareDocumentPosition(stack) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(within(stack as HTMLElement).getByText('Hello')).toBeTruthy();
  });
});

describe('navigation rail', () => {
  it('lights the active view and sets activeView on a press, nothing else', async () => {
    const { bridge } = await withWallet({ activeView: 'tokens' });
    expect(screen.getByTitle('Tokens').className).toContain('active');
    expect(screen.getByTitle('Wallet').className).not.toContain('active');
    for (const tip of ['Wallet', 'Shard Health', '2FA Recovery']) fireEvent.click(screen.getByTitle(tip));
    await settle();
    expect(bridge.sets()).toEqual([['activeView', 'wallet'], ['activeView', 'shards'], ['activeView', 'recovery']]);
    expect(bridge.actions()).toEqual([]);
    expect(screen.getByTitle('2FA Recovery').className).toContain('active');
    expect(screen.getByText('Emergency Two-Factor (2FA)')).toBeTruthy();
  });

  it.each([
    [true, ['resetWallet']],
    [false, []],
  ])('the reset prompt answered %s calls %j', async (answer, actions) => {
    const { bridge } = await withWallet();
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(answer);
    fireEvent.click(screen.getByTitle('Reset Wallet / Start Afresh'));
    expect(confirm).toHaveBeenCalledWith(RESET_QUESTION);
    expect(bridge.actions()).toEqual(actions);
    confirm.mockRestore();
  });
});

describe('header', () => {
  it('reads Just now at start and syncs the wallet address', async () => {
    const { bridge } = await withWallet({ lastSyncTime: Date.now() });
    expect(screen.getByText('Just now')).toBeTruthy();
    fireEvent.click(screen.getByText('Sync'));
    expect(bridge.calls).toEqual([{ action: 'refreshBalances', args: { address: ADDRESS } }]);
  });

  it('disables Sync and spins its icon while syncing', async () => {
    const { bridge } = await withWallet({ isSyncing: true, lastSyncTime: Date.now() - 120_000 });
    const sync = screen.getByText('Sync').closest('button')!;
    expect(sync.disabled).toBe(true);
    expect(sync.querySelector('svg')!.getAttribute('class')).toContain('spin');
    expect(screen.getByText('2 min ago')).toBeTruthy();
    await userEvent.click(sync);
    expect(bridge.calls).toEqual([]);
    await bridge.push({ isSyncing: false, lastSyncTime: Date.now() });
    expect(sync.disabled).toBe(false);
    expect(screen.getByText('Just now')).toBeTruthy();
  });

  it('copies the wallet address with its label', async () => {
    const { bridge } = await withWallet();
    fireEvent.click(screen.getByTitle('Copy address'));
    expect(bridge.calls).toEqual([{ action: 'copyToClipboard', args: { text: ADDRESS, label: 'Wallet address' } }]);
  });

  it.each([
    ['pending', 'Not yet verified on chain', true],
    ['failed', "Not this wallet's account on chain", false],
    ['verified', null, true],
  ] as const)('the address pill under the ownership check %s says %j; copy offered: %s', async (check, note, copyable) => {
    await withWallet({ ownerCheck: check });
    const pill = document.querySelector('.address-pill') as HTMLElement;
    expect(pill.querySelector('.owner-note')?.textContent ?? null).toBe(note);
    expect(!!within(pill).queryByTitle('Copy address')).toBe(copyable);
  });
});

describe('status footer', () => {
  it.each([
    [0, 'ETH $2,469.86'],
    [100000, 'ETH $100,000.00'],
    [2469.5, 'ETH $2,469.50'],
  ])('a price of %s shows the text %j', async (price, text) => {
    await mount({ ethPrice: price, gasPriceGwei: '1.06', utcClock: '09:05:01 UTC' });
    const footer = document.querySelector('.footer') as HTMLElement;
    expect(footer.textContent).toContain(text);
    expect(footer.textContent).toContain('1.06 Gwei');
    expect(footer.textContent).toContain('09:05:01 UTC');
  });
});

describe('notices', () => {
  const toasts = [
    { id: 'a', type: 'success' as const, title: 'Copied', message: 'Wallet address copied to clipboard' },
    { id: 'b', type: 'error' as const, title: 'Transfer Failed', message: '' },
    { id: 'c', type: 'info' as const, title: 'Wallet Reset', message: 'Local wallet state cleared.' },
  ];

  it('stack oldest first, show the title alone when the message is empty, and dismiss by id', async () => {
    const { bridge } = await mount({ toasts });
    const shown = [...document.querySelectorAll('.toast')];
    expect(shown.map((t) => t.querySelector('.toast-title')!.textContent)).toEqual(['Copied', 'Transfer Failed', 'Wallet Reset']);
    expect(shown.map((t) => t.className)).toEqual(['toast toast-success', 'toast toast-error', 'toast toast-info']);
    expect(shown[1].querySelector('.toast-message')).toBeNull();
    fireEvent.click(within(shown[1] as HTMLElement).getByLabelText('Dismiss notice'));
    expect(bridge.calls).toEqual([{ action: 'dismissToast', args: { id: 'b' } }]);
    await bridge.push({ toasts: [toasts[0], toasts[2]] });
    expect(document.querySelectorAll('.toast').length).toBe(2);
  });
});

describe('modal frame and the keyboard', () => {
  const app = () => document.querySelector('.app') as HTMLElement & { inert?: boolean };
  const isInert = () => app().inert === true || app().hasAttribute('inert');

  it('the overlay does nothing; Escape does what the enabled close control does', async () => {
    const { bridge } = await mount({ isRecoverOpen: true });
    fireEvent.click(document.querySelector('.modal-overlay')!);
    await settle();
    expect(bridge.calls).toEqual([]);
    await userEvent.keyboard('{Escape}');
    expect(bridge.sets()).toEqual([['isRecoverOpen', false]]);
  });

  it('Escape leaves a dialog whose close control is disabled', async () => {
    const closed = vi.fn();
    render(
      <ModalFrame titleId="t">
        <h2 id="t">Busy</h2>
        <button type="button" class="modal-close" disabled onClick={closed}>x</button>
        <button type="button">Go</button>
      </ModalFrame>,
    );
    await userEvent.keyboard('{Escape}');
    expect(closed).not.toHaveBeenCalled();
    expect(screen.getByRole('dialog', { name: 'Busy' })).toBeTruthy();
  });

  it('a dialog takes focus, holds Tab, keeps the shell inert, and gives focus back to its opener', async () => {
    const { bridge } = await withWallet();
    expect(isInert()).toBe(false);
    const send = screen.getByRole('button', { name: 'Send' });
    send.focus();
    await userEvent.keyboard('{Enter}');
    expect(bridge.actions()).toEqual(['openSendDialog']);
    await bridge.push({ isSendOpen: true });

    const dialog = screen.getByRole('dialog', { name: 'Send' });
    expect(document.activeElement).toBe(screen.getByPlaceholderText('0x...'));
    expect(isInert()).toBe(true);
    // Around the dialog both ways; Preview Transfer is disabled, so Cancel is last.
    screen.getByRole('button', { name: 'Cancel' }).focus();
    await userEvent.tab();
    expect(document.activeElement).toBe(within(dialog).getByRole('button', { name: 'Close' }));
    await userEvent.tab({ shift: true });
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Cancel' }));
    for (let i = 0; i < 12; i++) {
      await userEvent.tab();
      expect(dialog.contains(document.activeElement)).toBe(true);
    }

    await bridge.push({ isSendOpen: false });
    await settle();
    expect(isInert()).toBe(false);
    expect(document.activeElement).toBe(send);
  });

  it('a new step keeps focus inside the dialog', async () => {
    const { bridge } = await withWallet({ isSendOpen: true, sendRecipient: ADDRESS, sendAmount: '1' });
    screen.getByRole('button', { name: 'Preview Transfer' }).focus();
    await userEvent.keyboard('{Enter}');
    await bridge.push({ sendStep: 'preview', isSimulating: true });
    const dialog = screen.getByRole('dialog', { name: 'Preview Transfer' });
    expect(dialog.contains(document.activeElement)).toBe(true);
  });

  it('the splash keeps the shell inert', async () => {
    const { bridge } = await mount({ showSplash: true });
    expect(isInert()).toBe(true);
    await bridge.push({ showSplash: false });
    expect(isInert()).toBe(false);
  });

  it('notices are announced: errors as alerts, the rest as status', async () => {
    await mount({
      toasts: [
        { id: 'a', type: 'error', title: 'Transfer Failed', message: 'm' },
        { id: 'b', type: 'success', title: 'Copied', message: '' },
      ],
    });
    expect(screen.getByRole('alert').textContent).toContain('Transfer Failed');
    expect(screen.getByRole('status').textContent).toContain('Copied');
  });
});
