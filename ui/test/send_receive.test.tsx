import { describe, expect, it } from 'vitest';
import userEvent from '@testing-library/user-event';
import { screen, within } from '@testing-library/preact';
import type { SimulationRecord } from '../src/bridge';
import { ADDRESS, settle, withWallet } from './fake-bridge';

const RECIPIENT = '0xabcdef0123456789abcdef0123456789abcdef01';
const SIM: SimulationRecord = {
  status: 'success', gasLimit: 65000, gasPriceGwei: '1.06', estimatedFeeEth: '0.000069',
  estimatedFeeUsd: '0.1688', message: 'Simulation passed. Contract call verified with zero reverts.',
};

const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const details = () => document.querySelector('.details') as HTMLElement;
const assetButton = (a: string) => [...document.querySelectorAll('.asset-btn')].find((b) => b.textContent === a) as HTMLButtonElement;

describe('send dialog, form step', () => {
  it.each([
    ['', '', true],
    [RECIPIENT, '', true],
    ['', '1', true],
    [RECIPIENT, '1', false],
  ])('recipient %j and amount %j: Preview Transfer disabled is %s', async (recipient, amount, disabled) => {
    const { bridge } = await withWallet({ isSendOpen: true, sendRecipient: recipient, sendAmount: amount });
    expect(button('Preview Transfer').disabled).toBe(disabled);
    await userEvent.type(screen.getByPlaceholderText('0.0'), '{Enter}');
    expect(bridge.actions()).toEqual(disabled ? [] : ['previewTransfer']);
  });

  it('trims the recipient and the amount at every change, keeping inner spaces', async () => {
    const { bridge } = await withWallet({ isSendOpen: true });
    const recipient = screen.getByPlaceholderText('0x...') as HTMLInputElement;
    const amount = screen.getByPlaceholderText('0.0') as HTMLInputElement;
    await userEvent.click(recipient);
    await userEvent.paste(` ${RECIPIENT} `);
    await userEvent.type(amount, ' 1.5');
    await userEvent.click(amount);
    await userEvent.paste('0 x ');
    await settle();
    expect(recipient.value).toBe(RECIPIENT);
    expect(amount.value).toBe('1.50 x');
    expect([bridge.state.sendRecipient, bridge.state.sendAmount]).toEqual([RECIPIENT, '1.50 x']);
  });

  it.each([
    ['ETH', '0.0123', '10.50', '0.0123', 'Available: 0.0123 ETH'],
    ['USDG', '0.0123', '10.50', '10.50', 'Available: 10.50 USDG'],
  ])('Max with %s selected puts the balance in the amount', async (asset, eth, usdg, expected, available) => {
    const { bridge } = await withWallet({ isSendOpen: true, sendAssetChoice: asset as 'ETH', ethBalance: eth, usdgBalance: usdg });
    expect(screen.getByText(available)).toBeTruthy();
    await userEvent.click(button('Max'));
    await settle();
    expect(bridge.sets()).toEqual([['sendAmount', expected]]);
    expect((screen.getByPlaceholderText('0.0') as HTMLInputElement).value).toBe(expected);
  });

  it('switching the asset keeps the amount, and Available follows the selection', async () => {
    const { bridge } = await withWallet({ isSendOpen: true, sendAmount: '2', ethBalance: '1.0000', usdgBalance: '5.00' });
    expect(screen.getByText('Available: 5.00 USDG')).toBeTruthy();
    expect(assetButton('USDG').getAttribute('aria-pressed')).toBe('true');
    await userEvent.click(assetButton('ETH'));
    await settle();
    expect(bridge.sets()).toEqual([['sendAssetChoice', 'ETH']]);
    expect(screen.getByText('Available: 1.0000 ETH')).toBeTruthy();
    expect(assetButton('ETH').getAttribute('aria-pressed')).toBe('true');
    expect((screen.getByPlaceholderText('0.0') as HTMLInputElement).value).toBe('2');
  });

  it('Cancel is disabled while busy and otherwise only closes', async () => {
    const { bridge } = await withWallet({ isSendOpen: true, isBusy: true });
    expect(button('Cancel').disabled).toBe(true);
    await bridge.push({ isBusy: false });
    await userEvent.click(button('Cancel'));
    expect(bridge.calls).toEqual([{ action: 'set', args: { field: 'isSendOpen', value: false } }]);
  });
});

describe('send dialog, preview step', () => {
  const preview = { isSendOpen: true, sendStep: 'preview' as const, sendRecipient: RECIPIENT, sendAmount: '0.5' };

  it.each([
    ['ETH', 2000, '0.5', 'approx. $1,000.00 USD'],
    ['ETH', 0, '0.5', 'approx. $1,234.93 USD'],
    ['USDG', 2000, '1234.5', 'approx. $1,234.50 USD'],
    ['USDG', 2000, 'abc', 'approx. $0.00 USD'],
  ])('%s at a price of %s for %s shows its dollar value', async (asset, price, amount, text) => {
    await withWallet({ ...preview, sendAssetChoice: asset as 'ETH', ethPrice: price, sendAmount: amount });
    expect(screen.getByText(text)).toBeTruthy();
    expect(document.querySelector('.summary-amount')!.textContent).toBe(`${amount} ${asset}`);
  });

  it('while simulating shows the default fee lines and disables Confirm & Send; the result replaces them', async () => {
    const { bridge } = await withWallet({ ...preview, isSimulating: true, simulation: null, gasPriceGwei: '2.50' });
    expect(screen.getByText('Simulating transaction on Robinhood Chain...')).toBeTruthy();
    expect(screen.getByText('approx. 0.000021 ETH')).toBeTruthy();
    expect(screen.getByText('($<0.01 USD)')).toBeTruthy();
    expect(within(details()).getByText('2.50 Gwei')).toBeTruthy();
    expect(button('Confirm & Send').disabled).toBe(true);
    await bridge.push({ isSimulating: false, simulation: { ...SIM, gasPriceGwei: '0.00' } });
    expect(screen.getByText('Simulation Passed')).toBeTruthy();
    expect(screen.getByText(SIM.message)).toBeTruthy();
    expect(screen.getByText('approx. 0.000069 ETH')).toBeTruthy();
    expect(screen.getByText('($0.1688 USD)')).toBeTruthy();
    expect(within(details()).getByText('0.00 Gwei')).toBeTruthy();
    expect(button('Confirm & Send').disabled).toBe(false);
    await userEvent.click(button('Confirm & Send'));
    expect(bridge.actions()).toEqual(['confirmTransfer']);
  });

  it.each([
    [false, false, false],
    [true, false, true],
    [false, true, true],
    [true, true, true],
  ])('busy %s, simulating %s: Confirm & Send disabled is %s', async (busy, simulating, disabled) => {
    await withWallet({ ...preview, isBusy: busy, isSimulating: simulating, simulation: SIM });
    const confirm = document.querySelector('.modal-buttons .btn-primary') as HTMLButtonElement;
    expect(confirm.disabled).toBe(disabled);
    expect(confirm.textContent).toBe(busy ? 'Signing & Sending...' : 'Confirm & Send');
  });

  it('while sending, Back is disabled but the close button works', async () => {
    const { bridge } = await withWallet({ ...preview, isBusy: true, simulation: SIM });
    for (const b of screen.getAllByRole('button', { name: 'Back' })) expect((b as HTMLButtonElement).disabled).toBe(true);
    await userEvent.click(button('Close'));
    expect(bridge.sets()).toEqual([['isSendOpen', false]]);
  });

  it('Back returns to the form; the recipient shows short and copies whole', async () => {
    const { bridge } = await withWallet({ ...preview, simulation: SIM });
    expect(screen.getByText('0xabcd...ef01')).toBeTruthy();
    await userEvent.click(screen.getByTitle('Copy recipient address'));
    const back = screen.getAllByRole('button', { name: 'Back' });
    await userEvent.click(back[back.length - 1]);
    await settle();
    expect(bridge.calls.map((c) => [c.action, c.args])).toEqual([
      ['copyToClipboard', { text: RECIPIENT, label: 'Recipient address' }],
      ['set', { field: 'sendStep', value: 'form' }],
    ]);
    expect(button('Preview Transfer')).toBeTruthy();
  });

  it('shows the whole recipient in EIP-55 form beneath its short form', async () => {
    const checksum = '0xABcdEf0123456789aBcDEF0123456789AbcDEf01';
    const { bridge } = await withWallet({ ...preview, simulation: SIM, sendRecipientChecksum: checksum });
    const row = screen.getByText('0xabcd...ef01').closest('.detail-row')!;
    const full = screen.getByLabelText('Full recipient address');
    expect(full.textContent).toBe(checksum);
    expect(row.compareDocumentPosition(full) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    await bridge.push({ sendRecipientChecksum: '' });
    expect(screen.queryByLabelText('Full recipient address')).toBeNull();
  });
});

describe('receive dialog', () => {
  const QR = 'data:image/png;base64,iVBORw0KGgo=';

  it.each([
    ['pending', false],
    ['failed', false],
    ['verified', true],
  ] as const)('with the ownership check %s the QR is shown: %s', async (check, shown) => {
    await withWallet({ isReceiveOpen: true, receiveQr: QR, ownerCheck: check });
    const dialog = screen.getByRole('dialog');
    expect(!!within(dialog).queryByAltText('Wallet Address QR Code')).toBe(shown);
    expect(!!within(dialog).queryByText('Not yet verified on chain')).toBe(!shown);
  });

  it.each([
    [QR, true],
    [null, false],
  ])('with receiveQr %s the QR is shown: %s; the address is always there', async (qr, shown) => {
    const { bridge } = await withWallet({ isReceiveOpen: true, receiveQr: qr });
    const img = screen.queryByAltText('Wallet Address QR Code');
    expect(!!img).toBe(shown);
    expect(screen.getByText(ADDRESS)).toBeTruthy();
    await userEvent.click(screen.getByLabelText('Copy wallet address'));
    await userEvent.click(button('Done'));
    expect(bridge.calls.map((c) => [c.action, c.args])).toEqual([
      ['copyToClipboard', { text: ADDRESS, label: 'Wallet address' }],
      ['set', { field: 'isReceiveOpen', value: false }],
    ]);
  });
});
