import { describe, expect, it } from 'vitest';
import userEvent from '@testing-library/user-event';
import { fireEvent, screen } from '@testing-library/preact';
import { settle, withWallet } from './fake-bridge';

describe('tokens view', () => {
  it.each([
    ['1234.50', '0.0000', 2450, '$1234.50 USD', '$0.00 USD'],
    ['0.00', '0.5000', 2000, '$0.00 USD', '$1000.00 USD'],
    ['10.00', '1.0000', 0, '$10.00 USD', '$0.00 USD'],
  ])('USDG %s and ETH %s at %s read %s and %s, without grouping', async (usdg, eth, price, usdgValue, ethValue) => {
    await withWallet({ activeView: 'tokens', usdgBalance: usdg, ethBalance: eth, ethPrice: price });
    const rows = [...document.querySelectorAll('.asset-row')];
    expect(rows.map((r) => r.querySelector('.asset-balance')!.textContent)).toEqual([`${usdg} USDG`, `${eth} ETH`]);
    expect(rows.map((r) => r.querySelector('.asset-value')!.textContent)).toEqual([usdgValue, ethValue]);
    expect(rows.map((r) => r.querySelector('.asset-desc')!.textContent)).toEqual(['Robinhood Global Dollar', 'Robinhood Chain Native Gas']);
    expect(rows.map((r) => r.querySelector('img')!.getAttribute('alt'))).toEqual(['USDG Global Dollar', 'Ethereum']);
  });

  it('Send Token opens the send dialog through the controller', async () => {
    const { bridge } = await withWallet({ activeView: 'tokens' });
    await userEvent.click(screen.getByText('Send Token'));
    expect(bridge.actions()).toEqual(['openSendDialog']);
  });
});

describe('shard health view', () => {
  it('shows the three shares with their short addresses and the service host', async () => {
    await withWallet({ activeView: 'shards', shardCAddress: '0xCcCc000000000000000000000000000000003333' });
    const details = [...document.querySelectorAll('.shard-detail')].map((d) => d.textContent);
    expect(details).toEqual(['Local key: 0xAaAa...1111', 'Co-signer: 0xbBbB...2222 (cosigner.example)', 'Recovery: 0xCcCc...3333']);
    const pills = [...document.querySelectorAll('.shard-card .pill')].map((p) => [p.textContent, p.classList.contains('pill-green')]);
    expect(pills).toEqual([['Ready', true], ['Online', true], ['Enrolled', false]]);
    expect(screen.getByText('Quorum Armed')).toBeTruthy();
  });

  it('a restored wallet (no key in memory) shows the neutral note, not the backup box', async () => {
    await withWallet({ activeView: 'shards', shardCKey: '' });
    expect(screen.getByText('Offline Recovery Protection')).toBeTruthy();
    expect(screen.queryByText('Backup Shard C Private Key (In Memory Only)')).toBeNull();
  });

  it('masks the key until the eye is pressed, masks it again on a second press, and copies it', async () => {
    const key = '0x' + 'c'.repeat(64);
    const { bridge } = await withWallet({ activeView: 'shards', shardCKey: key });
    const field = screen.getByLabelText('Shard C private key') as HTMLInputElement;
    expect(field.type).toBe('password');
    expect(field.value).toBe(key);
    expect(field.readOnly).toBe(true);
    await userEvent.click(screen.getByTitle('Show key'));
    await settle();
    expect(field.type).toBe('text');
    await userEvent.click(screen.getByTitle('Hide key'));
    await settle();
    expect(field.type).toBe('password');
    await userEvent.click(screen.getByTitle('Copy Shard C key'));
    expect(bridge.calls.map((c) => [c.action, c.args])).toEqual([
      ['set', { field: 'revealShardCKey', value: true }],
      ['set', { field: 'revealShardCKey', value: false }],
      ['copyToClipboard', { text: key, label: 'Shard C key' }],
    ]);
  });
});

describe('2FA recovery view', () => {
  const QR = 'data:image/png;base64,iVBORw0KGgo=';

  it.each([
    ['not enrolled, no secret', 'setup', { totpEnrolled: false, totpSecret: null }],
    ['not enrolled, a secret held', 'pairing', { totpEnrolled: false, totpSecret: 'SECRET' }],
    ['enrolled, a secret held', 'active', { totpEnrolled: true, totpSecret: 'SECRET' }],
    ['enrolled, no secret', 'active', { totpEnrolled: true, totpSecret: null }],
  ])('%s shows the %s panel', async (_what, panel, state) => {
    await withWallet({ activeView: 'recovery', ...state });
    expect(!!screen.queryByText('Set Up Authenticator')).toBe(panel === 'setup');
    expect(!!document.querySelector('.pairing-panel')).toBe(panel === 'pairing');
    expect(!!screen.queryByText('Two-factor protection is active')).toBe(panel === 'active');
  });

  it.each([
    [QR, true],
    [null, false],
  ])('with totpQr %s the QR box is shown: %s', async (qr, shown) => {
    await withWallet({ activeView: 'recovery', totpSecret: 'SECRET', totpQr: qr });
    const img = screen.queryByAltText('Authenticator QR Code');
    expect(!!img).toBe(shown);
    if (img) expect(img.getAttribute('src')).toBe(QR);
    expect(screen.getByText('SECRET')).toBeTruthy();
  });

  it.each([
    ['', false, true],
    ['12345', false, true],
    ['123456', false, false],
    ['123456', true, true],
  ])('code %j, confirming %s: Confirm & Enable disabled is %s', async (code, confirming, disabled) => {
    await withWallet({ activeView: 'recovery', totpSecret: 'S', pairingCode: code, isConfirmingTotp: confirming });
    const button = document.querySelector('.btn-code') as HTMLButtonElement;
    expect(button.disabled).toBe(disabled);
    expect(button.textContent).toBe(confirming ? 'Confirming...' : 'Confirm & Enable');
  });

  it('filters the code field to digits, six at most', async () => {
    const { bridge } = await withWallet({ activeView: 'recovery', totpSecret: 'S' });
    const field = screen.getByPlaceholderText('Enter 6-digit code') as HTMLInputElement;
    await userEvent.type(field, '12a4b56');
    await settle();
    expect(field.value).toBe('12456');
    expect(bridge.sets().at(-1)).toEqual(['pairingCode', '12456']);
    await userEvent.clear(field);
    await userEvent.click(field);
    await userEvent.paste('1234567');
    await settle();
    expect(field.value).toBe('123456');
    expect(bridge.state.pairingCode).toBe('123456');
    // A seventh keystroke is refused rather than pushing the last digit out.
    await userEvent.type(field, '9', { initialSelectionStart: 2, initialSelectionEnd: 2 });
    expect(field.value).toBe('123456');
    expect(bridge.state.pairingCode).toBe('123456');
    await userEvent.type(field, '{Enter}');
    expect(bridge.actions()).toEqual([]);
  });

  it('copies the secret and confirms the typed code', async () => {
    const { bridge } = await withWallet({ activeView: 'recovery', totpSecret: 'JBSWY3DP', pairingCode: '654321' });
    await userEvent.click(screen.getByLabelText('Copy secret key'));
    await userEvent.click(screen.getByText('Confirm & Enable'));
    expect(bridge.calls.map((c) => [c.action, c.args])).toEqual([
      ['copyToClipboard', { text: 'JBSWY3DP', label: 'Secret Key' }],
      ['confirmTotpPairing', {}],
    ]);
  });

  it('re-pairing clears the pairing, shows the new secret until a code is accepted, then the active notice', async () => {
    const { bridge } = await withWallet({ activeView: 'recovery', totpEnrolled: true, totpSecret: 'OLD', totpQr: QR, pairingCode: '111111' });
    await userEvent.click(screen.getByText('Re-pair Authenticator'));
    await settle();
    expect(bridge.calls.map((c) => (c.action === 'set' ? `${c.args.field}=${c.args.value}` : c.action))).toEqual([
      'totpSecret=null', 'totpQr=null', 'pairingCode=', 'startTotpPairing',
    ]);
    expect(screen.getByText('Two-factor protection is active')).toBeTruthy();
    await bridge.push({ totpSecret: 'NEW', totpQr: QR });
    expect(screen.getByText('NEW')).toBeTruthy();
    // A view switch does not lose the re-pairing.
    await userEvent.click(screen.getByTitle('Wallet'));
    await settle();
    await userEvent.click(screen.getByTitle('2FA Recovery'));
    await settle();
    expect(screen.getByText('NEW')).toBeTruthy();
    // A refused code keeps the panel; an accepted one ends the re-pairing.
    await bridge.push({ pairingCode: '222222' });
    bridge.answers.confirmTotpPairing = false;
    await userEvent.click(screen.getByText('Confirm & Enable'));
    await settle();
    expect(screen.getByText('NEW')).toBeTruthy();
    bridge.answers.confirmTotpPairing = true;
    await userEvent.click(screen.getByText('Confirm & Enable'));
    await settle();
    expect(screen.queryByText('NEW')).toBeNull();
    expect(screen.getByText('Two-factor protection is active')).toBeTruthy();
  });

  it('Set Up Authenticator starts pairing', async () => {
    const { bridge } = await withWallet({ activeView: 'recovery' });
    fireEvent.click(screen.getByText('Set Up Authenticator'));
    expect(bridge.actions()).toEqual(['startTotpPairing']);
  });
});
