import { describe, expect, it } from 'vitest';
import userEvent from '@testing-library/user-event';
import { screen } from '@testing-library/preact';
import type { HistoryRecord } from '../src/bridge';
import { ADDRESS, settle, withWallet } from './fake-bridge';

const HASH = '0x' + 'ab'.repeat(32);
const tx = (over: Partial<HistoryRecord>): HistoryRecord => ({
  id: 'tx-1', hash: HASH, type: 'send', counterparty: '0x9999888877776666555544443333222211110000',
  amount: '1.5', asset: 'USDG', timestamp: Date.now() - 3600_000, status: 'confirmed', ...over,
});

describe('two-factor banner', () => {
  it.each([
    [false, 'a Shard C key', 'k', ['View Backup Key', 'Set Up 2FA']],
    [false, 'no Shard C key', '', ['Set Up 2FA']],
  ])('not enrolled, with %s: shows %j', async (enrolled, _what, key, buttons) => {
    await withWallet({ totpEnrolled: enrolled, shardCKey: key });
    const banner = document.querySelector('.banner')!;
    expect(banner.textContent).toContain('Two-Factor Recovery Not Configured');
    expect([...banner.querySelectorAll('button')].map((b) => b.textContent)).toEqual(buttons);
  });

  it('is gone once enrolled', async () => {
    await withWallet({ totpEnrolled: true, shardCKey: 'k' });
    expect(document.querySelector('.banner')).toBeNull();
  });

  it('Set Up 2FA switches to the 2FA Recovery view before pairing; View Backup Key opens the backup', async () => {
    const { bridge } = await withWallet({ shardCKey: '0xkey' });
    await userEvent.click(screen.getByText('Set Up 2FA'));
    expect(bridge.calls.map((c) => c.action === 'set' ? `set ${c.args.field}=${c.args.value}` : c.action)).toEqual([
      'set activeView=recovery', 'startTotpPairing',
    ]);
    await settle();
    expect(screen.getByText('Emergency Two-Factor (2FA)')).toBeTruthy();
    await userEvent.click(screen.getByTitle('Wallet'));
    await settle();
    bridge.clear();
    await userEvent.click(screen.getByText('View Backup Key'));
    await settle();
    expect(bridge.sets()).toEqual([['isBackupOpen', true]]);
    expect(screen.getByText('Emergency Backup & 2FA')).toBeTruthy();
  });
});

describe('balance row', () => {
  it.each([
    [37, '$37.00'],
    [1234567.891, '$1,234,567.89'],
    [0, '$0.00'],
  ])('a total of %s shows %s', async (total, text) => {
    await withWallet({ totalUsd: total });
    expect(document.querySelector('.total-amount')!.textContent).toBe(text);
    expect(document.querySelector('.total-unit')!.textContent).toBe('USD');
  });

  it('Send opens the send dialog through the controller, Receive and the Tokens bar set fields', async () => {
    const { bridge } = await withWallet();
    await userEvent.click(screen.getByText('Send'));
    await userEvent.click(screen.getByText('Receive'));
    await userEvent.click(screen.getByText('2 Assets'));
    expect(bridge.calls.map((c) => [c.action, c.args])).toEqual([
      ['openSendDialog', {}],
      ['set', { field: 'isReceiveOpen', value: true }],
      ['set', { field: 'activeView', value: 'tokens' }],
    ]);
  });
});

describe('latest transactions', () => {
  it('shows only the empty line without records', async () => {
    await withWallet({ transactions: [] });
    const list = document.querySelector('.tx-list')!;
    expect(list.textContent).toBe('No transactions recorded yet.');
  });

  it.each([
    ['send', '-1.5 USDG', 'tx-out'],
    ['receive', '+1.5 USDG', 'tx-in'],
    ['mint', '+1.5 USDG', 'tx-in'],
  ])('a %s record reads %s in its colour', async (type, text, cls) => {
    await withWallet({ transactions: [tx({ type })] });
    const amount = document.querySelector('.tx-amount')!;
    expect(amount.textContent).toBe(text);
    expect(amount.classList.contains(cls)).toBe(true);
  });

  it.each([
    ['a hash', HASH, true],
    ['no hash', undefined, false],
    ['an empty hash', '', false],
    ['the zero hash', '0x' + '0'.repeat(64), false],
  ])('a record with %s links to the explorer: %s', async (_what, hash, linked) => {
    await withWallet({ transactions: [tx({ hash })], explorerBaseUrl: 'https://explorer.example' });
    const row = document.querySelector('.tx-row')!;
    const link = row.querySelector('a');
    if (linked) {
      expect(link!.getAttribute('href')).toBe(`https://explorer.example/tx/${HASH}`);
      expect(link!.getAttribute('target')).toBe('_blank');
      expect(link!.getAttribute('rel')).toBe('noopener noreferrer');
      expect(row.textContent).toContain('View in explorer');
    } else {
      expect(link).toBeNull();
      expect(row.textContent).toContain('Genesis Mint');
    }
  });

  it('shows the party short, the time ago and the status with a capital', async () => {
    await withWallet({ transactions: [tx({}), tx({ id: 'tx-2', timestamp: Date.now() - 5_000 })] });
    const rows = [...document.querySelectorAll('.tx-row')];
    expect(rows.length).toBe(2);
    expect(rows[0].querySelector('.tx-party')!.textContent).toBe('0x9999...0000');
    expect(rows[0].querySelector('.tx-time')!.textContent).toBe('1 hour ago');
    expect(rows[1].querySelector('.tx-time')!.textContent).toBe('Just now');
    expect(rows[0].querySelector('.tx-status')!.textContent).toBe('Confirmed');
    expect(rows[0].querySelector('.tx-status svg')).not.toBeNull();
  });

  it.each([
    ['pending', 'Pending', 'tx-pending', 'spin'],
    ['failed', 'Failed', 'tx-failed', 'lucide-circle-x'],
    ['confirmed', 'Confirmed', 'tx-confirmed', 'lucide-circle-check'],
    ['something else', 'Something Else', 'tx-confirmed', 'lucide-circle-check'],
  ])('a %s record shows %s in its colour with its icon', async (status, text, cls, icon) => {
    await withWallet({ transactions: [tx({ status, reason: status === 'failed' ? 'Not included in time' : undefined })] });
    const cell = document.querySelector('.tx-status')!;
    expect(cell.textContent).toBe(text);
    expect(cell.classList.contains(cls)).toBe(true);
    expect(cell.querySelector('svg')!.getAttribute('class')).toContain(icon);
    expect(cell.getAttribute('title')).toBe(status === 'failed' ? 'Not included in time' : null);
  });

  it('View all opens the address page of the wallet', async () => {
    await withWallet({ explorerBaseUrl: 'https://explorer.example/' });
    const all = document.querySelector('.tx-all')!;
    expect(all.getAttribute('href')).toBe(`https://explorer.example/address/${ADDRESS}`);
    expect(all.getAttribute('rel')).toBe('noopener noreferrer');
  });
});
