import { describe, expect, it } from 'vitest';
import userEvent from '@testing-library/user-event';
import { screen } from '@testing-library/preact';
import { mount, settle, withWallet } from './fake-bridge';
import { FAQ } from '../src/components/onboarding';

describe('welcome screen', () => {
  it('creates a wallet; while busy the button is disabled with its progress text and recovery still opens', async () => {
    const { bridge } = await mount();
    await userEvent.click(screen.getByText('Create New Wallet'));
    expect(bridge.actions()).toEqual(['createAccount']);
    await bridge.push({ isBusy: true });
    const create = document.querySelector('.btn-create') as HTMLButtonElement;
    expect(create.disabled).toBe(true);
    expect(create.textContent).toBe('Generating 2-of-3 Keystore...');
    await userEvent.click(create);
    expect(bridge.actions()).toEqual(['createAccount']);
    await userEvent.click(screen.getByText('Already have a wallet? Recover with Shard C & 2FA'));
    await settle();
    expect(screen.getByText('Recover Existing Wallet')).toBeTruthy();
  });

  it('opens one question at a time; pressing the open one closes it', async () => {
    const { bridge } = await mount();
    const q = (i: number) => screen.getByText(FAQ[i].q);
    await userEvent.click(q(0));
    await settle();
    expect(screen.getByText(FAQ[0].a)).toBeTruthy();
    await userEvent.click(q(1));
    await settle();
    expect(screen.queryByText(FAQ[0].a)).toBeNull();
    expect(screen.getByText(FAQ[1].a)).toBeTruthy();
    await userEvent.click(q(1));
    await settle();
    expect(screen.queryByText(FAQ[1].a)).toBeNull();
    expect(bridge.sets()).toEqual([['openFaqIndex', 0], ['openFaqIndex', 1], ['openFaqIndex', null]]);
  });

  it('links open outside the window without opener or referrer', async () => {
    await mount();
    const links = [...document.querySelectorAll('.welcome-links a')];
    expect(links.length).toBe(2);
    for (const a of links) {
      expect(a.getAttribute('target')).toBe('_blank');
      expect(a.getAttribute('rel')).toBe('noopener noreferrer');
      expect(a.getAttribute('href')).toMatch(/^https:\/\//);
      expect(a.textContent).not.toMatch(/^https?:/);
    }
  });
});

describe('backup dialog', () => {
  const key = '0x' + 'd'.repeat(64);

  it('masks the key until shown, copies it with its label, and toggles its help', async () => {
    const { bridge } = await withWallet({ isBackupOpen: true, shardCKey: key });
    const field = screen.getByLabelText('Shard C (Offline Backup Key)') as HTMLInputElement;
    expect(field.type).toBe('password');
    await userEvent.click(screen.getByTitle('Show key'));
    await settle();
    expect(field.type).toBe('text');
    expect(field.value).toBe(key);
    await userEvent.click(screen.getByTitle('Copy Shard C Key'));
    expect(screen.queryByText(/If your computer is lost/)).toBeNull();
    await userEvent.click(screen.getByText('What is this for?'));
    await settle();
    expect(screen.getByText(/If your computer is lost/)).toBeTruthy();
    expect(bridge.calls.map((c) => [c.action, c.args])).toEqual([
      ['set', { field: 'revealBackupKey', value: true }],
      ['copyToClipboard', { text: key, label: 'Shard C Key' }],
      ['set', { field: 'showBackupHelp', value: true }],
    ]);
  });

  it('Set Up 2FA Now closes the dialog, shows the 2FA Recovery view and starts pairing', async () => {
    const { bridge } = await withWallet({ isBackupOpen: true, shardCKey: key });
    await userEvent.click(screen.getByText('Set Up 2FA Now'));
    await settle();
    expect(bridge.calls.map((c) => (c.action === 'set' ? `${c.args.field}=${c.args.value}` : c.action))).toEqual([
      'isBackupOpen=false', 'activeView=recovery', 'startTotpPairing',
    ]);
    expect(screen.queryByText('Emergency Backup & 2FA')).toBeNull();
    expect(screen.getByText('Emergency Two-Factor (2FA)')).toBeTruthy();
  });

  it.each(['Dismiss', 'Close'])('%s closes it', async (name) => {
    const { bridge } = await withWallet({ isBackupOpen: true, shardCKey: key });
    await userEvent.click(screen.getByRole('button', { name }));
    expect(bridge.sets()).toEqual([['isBackupOpen', false]]);
  });
});

describe('recover dialog', () => {
  const addr = '0x1234567890abcdef1234567890abcdef12345678';

  it.each([
    [addr, '0xk', '123456', false, false],
    ['', '0xk', '123456', false, true],
    [addr, '', '123456', false, true],
    [addr, '0xk', '12345', false, true],
    [addr, '0xk', '123456', true, true],
  ])('address %j, key %j, code %j, recovering %s: Recover Wallet disabled is %s', async (address, key, code, busy, disabled) => {
    await mount({ isRecoverOpen: true, recoverAddress: address, recoverShardCKey: key, recoverCode: code, isRecovering: busy });
    const submit = document.querySelector('.recover-form button[type=submit]') as HTMLButtonElement;
    expect(submit.disabled).toBe(disabled);
    expect(submit.textContent).toBe(busy ? 'Authorizing Device...' : 'Recover Wallet');
    expect((screen.getByText('Cancel') as HTMLButtonElement).disabled).toBe(busy);
  });

  it('a patch that empties the form (a reset) empties what was typed', async () => {
    const { bridge } = await mount({ isRecoverOpen: true });
    const fields = ['Wallet Address', 'Shard C Private Key', '6-Digit Authenticator (2FA) Code'].map(
      (l) => screen.getByLabelText(l) as HTMLInputElement,
    );
    await userEvent.type(fields[0], addr);
    await userEvent.type(fields[1], '0xfeed');
    await userEvent.type(fields[2], '123456');
    await settle();
    await bridge.push({ recoverAddress: '', recoverShardCKey: '', recoverCode: '' });
    expect(fields.map((f) => f.value)).toEqual(['', '', '']);
  });

  it('trims the address and key, filters the code, and enables Recover at the sixth digit', async () => {
    const { bridge } = await mount({ isRecoverOpen: true });
    const [address, key, code] = ['Wallet Address', 'Shard C Private Key', '6-Digit Authenticator (2FA) Code'].map(
      (l) => screen.getByLabelText(l) as HTMLInputElement,
    );
    expect(key.type).toBe('password');
    await userEvent.click(address);
    await userEvent.paste(`  ${addr}`);
    await userEvent.type(address, ' ');
    await userEvent.click(key);
    await userEvent.paste(' 0xab cd ');
    await userEvent.type(code, '12a3b45');
    await settle();
    expect(address.value).toBe(addr);
    expect(key.value).toBe('0xab cd');
    expect(code.value).toBe('12345');
    const submit = screen.getByText('Recover Wallet') as HTMLButtonElement;
    expect(submit.disabled).toBe(true);
    await userEvent.type(code, '{Enter}');
    expect(bridge.actions()).toEqual([]);
    await userEvent.type(code, '6');
    await settle();
    expect(submit.disabled).toBe(false);
    expect([bridge.state.recoverAddress, bridge.state.recoverShardCKey, bridge.state.recoverCode]).toEqual([addr, '0xab cd', '123456']);
    await userEvent.type(code, '{Enter}');
    expect(bridge.actions()).toEqual(['submitRecovery']);
    await userEvent.click(submit);
    expect(bridge.actions()).toEqual(['submitRecovery', 'submitRecovery']);
  });

  it('keeps the typed texts when closed and opened again', async () => {
    const { bridge } = await mount({ isRecoverOpen: true });
    await userEvent.type(screen.getByLabelText('Wallet Address'), '0xabc');
    await userEvent.click(screen.getByRole('button', { name: 'Close' }));
    await settle();
    expect(screen.queryByText('Recover Existing Wallet')).toBeNull();
    await bridge.push({ isRecoverOpen: true });
    expect((screen.getByLabelText('Wallet Address') as HTMLInputElement).value).toBe('0xabc');
  });
});
