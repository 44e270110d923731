import { ArrowLeft, ArrowRight, CircleCheck, Copy, Fuel } from 'lucide-preact';
import type { JSX } from 'preact';
import type { AssetSymbol, PublishedState } from '../bridge';
import { FALLBACK_ETH_PRICE, readNumber, shortAddress, usd } from '../format';
import { copy, run, setField, useAppState } from '../store_context';
import { CloseButton, DialogHeader, ModalFrame, Spinner, TextField, trimmed } from './common';
import { TokenIcon } from './token_icon';

const ICONS: Record<AssetSymbol, string> = { USDG: '/usdg_logo.png', ETH: '/eth.jpeg' };

/// The preview's dollar value: ETH at the live price (or the fixed fallback), USDG at par.
export function previewUsd(s: Pick<PublishedState, 'sendAmount' | 'sendAssetChoice' | 'ethPrice'>): number {
  const amount = readNumber(s.sendAmount);
  if (s.sendAssetChoice !== 'ETH') return amount;
  const price = s.ethPrice > 0 ? s.ethPrice : FALLBACK_ETH_PRICE;
  return amount * price;
}

function SendForm({ s }: { s: PublishedState }) {
  const close = () => setField('isSendOpen', false);
  const canPreview = s.sendAmount !== '' && s.sendRecipient !== '';
  const submit = (e: JSX.TargetedEvent<HTMLFormElement>) => {
    e.preventDefault();
    if (canPreview) run('previewTransfer', {});
  };
  const balance = s.sendAssetChoice === 'ETH' ? s.ethBalance : s.usdgBalance;
  return (
    <>
      <DialogHeader title="Send" titleId="send-title" onClose={close} />
      <form class="send-form" onSubmit={submit}>
        <div>
          <div class="field-caption asset-caption">Asset</div>
          <div class="asset-choice">
            {(['USDG', 'ETH'] as const).map((a) => (
              <button
                type="button"
                key={a}
                class={`asset-btn${s.sendAssetChoice === a ? ' selected' : ''}`}
                aria-pressed={s.sendAssetChoice === a}
                onClick={() => setField('sendAssetChoice', a)}
              >
                <TokenIcon symbol={a} name={a} iconUrl={ICONS[a]} size="sm" decorative />
                {a}
              </button>
            ))}
          </div>
        </div>
        <label class="field-label">
          Recipient Address
          <TextField
            class="field"
            aria-label="Recipient Address"
            placeholder="0x..."
            value={s.sendRecipient}
            filter={trimmed}
            onCommit={(v) => setField('sendRecipient', v)}
          />
        </label>
        <div>
          <div class="amount-head">
            <label class="field-caption" for="send-amount">
              Amount
            </label>
            <span class="available">
              Available: {balance} {s.sendAssetChoice}
            </span>
          </div>
          <div class="amount-wrap">
            <TextField
              id="send-amount"
              class="field field-amount"
              placeholder="0.0"
              inputMode="decimal"
              value={s.sendAmount}
              filter={trimmed}
              onCommit={(v) => setField('sendAmount', v)}
            />
            <button type="button" class="max-btn" onClick={() => setField('sendAmount', balance)}>
              Max
            </button>
          </div>
        </div>
        <div class="modal-buttons">
          <button type="button" class="btn btn-secondary" disabled={s.isBusy} onClick={close}>
            Cancel
          </button>
          <button type="submit" class="btn btn-primary" disabled={!canPreview}>
            Preview Transfer
            <ArrowRight size={14} />
          </button>
        </div>
      </form>
    </>
  );
}

function SendPreview({ s }: { s: PublishedState }) {
  const close = () => setField('isSendOpen', false);
  const back = () => setField('sendStep', 'form');
  const asset = s.sendAssetChoice;
  const sim = s.simulation;
  return (
    <>
      <div class="modal-header preview-header">
        <button type="button" class="back-link" disabled={s.isBusy} onClick={back}>
          <ArrowLeft size={14} />
          Back
        </button>
        <h2 class="modal-title" id="send-title">
          Preview Transfer
        </h2>
        <CloseButton onClick={close} />
      </div>
      <div class="summary">
        <div class="summary-asset">
          <TokenIcon symbol={asset} name={asset} iconUrl={ICONS[asset]} size="sm" decorative />
          {asset}
        </div>
        <div class="summary-amount mono">
          {s.sendAmount} {asset}
        </div>
        <div class="summary-usd">approx. ${usd(previewUsd(s))} USD</div>
      </div>
      {s.isSimulating ? (
        <div class="sim-panel sim-running">
          <Spinner size={16} class="accent-icon" />
          <div>
            <div class="sim-title">Simulating transaction on Robinhood Chain...</div>
            <div class="sim-text">Checking execution, contract state, and gas requirements</div>
          </div>
        </div>
      ) : (
        <div class="sim-panel sim-done">
          <CircleCheck size={16} class="success-icon" />
          <div>
            <div class="sim-title success-heading">Simulation Passed</div>
            <div class="sim-text success-caption">{sim?.message ?? ''}</div>
          </div>
        </div>
      )}
      <div class="details">
        <div class="detail-row">
          <span class="detail-label">Recipient</span>
          <span class="detail-value">
            <span class="mono white">{shortAddress(s.sendRecipient)}</span>
            <button
              type="button"
              class="icon-btn"
              title="Copy recipient address"
              aria-label="Copy recipient address"
              onClick={() => copy(s.sendRecipient, 'Recipient address')}
            >
              <Copy size={12} />
            </button>
          </span>
        </div>
        {s.sendRecipientChecksum && (
          <div class="recipient-full mono" aria-label="Full recipient address">
            {s.sendRecipientChecksum}
          </div>
        )}
        <div class="detail-row">
          <span class="detail-label">Network</span>
          <span class="detail-value strong">Robinhood Chain (4663)</span>
        </div>
        <div class="detail-row">
          <span class="detail-label">
            <Fuel size={14} />
            Estimated Gas Price
          </span>
          <span class="detail-value mono">{sim ? sim.gasPriceGwei : s.gasPriceGwei} Gwei</span>
        </div>
        <div class="detail-row">
          <span class="detail-label">Estimated Network Fee</span>
          <span class="fee">
            <span class="fee-eth mono">approx. {sim ? sim.estimatedFeeEth : '0.000021'} ETH</span>
            <span class="fee-usd">(${sim ? sim.estimatedFeeUsd : '<0.01'} USD)</span>
          </span>
        </div>
        <div class="detail-row detail-security">
          <span class="detail-label">Security</span>
          <span class="detail-value strong">2-of-3 Threshold Quorum</span>
        </div>
      </div>
      <div class="modal-buttons">
        <button type="button" class="btn btn-secondary" disabled={s.isBusy} onClick={back}>
          Back
        </button>
        <button type="button" class="btn btn-primary" disabled={s.isBusy || s.isSimulating} onClick={() => run('confirmTransfer', {})}>
          {s.isBusy ? (
            <>
              <Spinner size={14} />
              Signing &amp; Sending...
            </>
          ) : (
            'Confirm & Send'
          )}
        </button>
      </div>
    </>
  );
}

export function SendDialog() {
  const s = useAppState();
  return <ModalFrame titleId="send-title">{s.sendStep === 'preview' ? <SendPreview s={s} /> : <SendForm s={s} />}</ModalFrame>;
}

export function ReceiveDialog() {
  const s = useAppState();
  const close = () => setField('isReceiveOpen', false);
  return (
    <ModalFrame titleId="receive-title">
      <DialogHeader title="Receive" titleId="receive-title" onClose={close} />
      <p class="dialog-text muted">Send ETH or USDG on Robinhood Chain to your self-custody address.</p>
      {s.ownerCheck !== 'verified' && (
        <p class="owner-note receive-note" role="status">
          Not yet verified on chain
        </p>
      )}
      {s.ownerCheck === 'verified' && s.receiveQr && (
        <div class="qr-box">
          <img class="qr-img qr-144" src={s.receiveQr} alt="Wallet Address QR Code" width={144} height={144} />
        </div>
      )}
      <div class="address-box mono">
        <span class="address-text">{s.walletAddress}</span>
        <button type="button" class="icon-btn" aria-label="Copy wallet address" onClick={() => copy(s.walletAddress, 'Wallet address')}>
          <Copy size={14} />
        </button>
      </div>
      <button type="button" class="btn btn-primary btn-done" onClick={close}>
        Done
      </button>
    </ModalFrame>
  );
}
