import { ArrowRight, ChevronDown, Copy, ExternalLink, Eye, EyeOff, Fingerprint, Key, CirclePlus } from 'lucide-preact';
import type { JSX } from 'preact';
import { digitsOnly } from '../format';
import { MAKER_SITE_URL, MAKER_SOCIAL_URL, profileText, siteText } from '../links';
import { copy, run, setField, useAppState } from '../store_context';
import { DialogHeader, KeyField, ModalFrame, Spinner, TextField, trimmed } from './common';
import { startPairingFromElsewhere } from './wallet_view';

export const FAQ = [
  {
    q: 'What is a self-custody wallet?',
    a: 'A self-custody wallet gives you exclusive ownership of your digital assets. You directly control the cryptographic keys, meaning no centralized bank, exchange, or third party can freeze, confiscate, or control your funds.',
  },
  {
    q: 'How is Quorvant different from regular wallets?',
    a: 'Regular wallets rely on a single, vulnerable 12-word seed phrase that presents a single point of failure. Quorvant splits protection into a 2-of-3 threshold quorum: your local device key (Shard A), an automated co-signer (Shard B), and an emergency backup (Shard C) protected by 2FA. No single key can ever steal your assets.',
  },
] as const;

export function WelcomeScreen() {
  const s = useAppState();
  return (
    <div class="welcome">
      <div class="welcome-column">
        <div class="brand">
          <div class="brand-tile">
            <img src="/logo.png" alt="Quorvant" />
          </div>
          <div>
            <h1 class="brand-title">Quorvant Self-Custody</h1>
            <p class="brand-text">
              Institutional 2-of-3 threshold protection on Robinhood Chain. No single seed phrase to lose or expose.
            </p>
          </div>
        </div>
        <div class="welcome-actions">
          <button type="button" class="btn btn-primary btn-create" disabled={s.isBusy} onClick={() => run('createAccount', {})}>
            {s.isBusy ? (
              <>
                <Spinner size={16} />
                Generating 2-of-3 Keystore...
              </>
            ) : (
              <>
                <CirclePlus size={16} />
                Create New Wallet
              </>
            )}
          </button>
          <button type="button" class="text-btn" onClick={() => setField('isRecoverOpen', true)}>
            Already have a wallet? Recover with Shard C &amp; 2FA
          </button>
        </div>
        <div class="faq">
          {FAQ.map((item, i) => {
            const open = s.openFaqIndex === i;
            return (
              <div class="faq-card" key={i}>
                <button
                  type="button"
                  class="faq-q"
                  aria-expanded={open}
                  onClick={() => setField('openFaqIndex', open ? null : (i as 0 | 1))}
                >
                  <span class="faq-q-left">
                    <span class="accent-dot" />
                    {item.q}
                  </span>
                  <ChevronDown size={14} class={`chevron${open ? ' open' : ''}`} />
                </button>
                {open && <div class="faq-a">{item.a}</div>}
              </div>
            );
          })}
        </div>
        <div class="welcome-links">
          <a href={MAKER_SITE_URL} target="_blank" rel="noopener noreferrer">
            {siteText(MAKER_SITE_URL)}
            <ExternalLink size={12} />
          </a>
          <span class="bullet">•</span>
          <a href={MAKER_SOCIAL_URL} target="_blank" rel="noopener noreferrer">
            {profileText(MAKER_SOCIAL_URL)}
            <ExternalLink size={12} />
          </a>
        </div>
      </div>
    </div>
  );
}

export function BackupDialog() {
  const s = useAppState();
  const close = () => setField('isBackupOpen', false);
  return (
    <ModalFrame wide titleId="backup-title">
      <DialogHeader title="Emergency Backup & 2FA" titleId="backup-title" onClose={close} />
      <p class="dialog-text">
        Your 2-of-3 threshold account has been created. To protect against device loss or hardware failure, save your
        offline emergency key (Shard C) and enable two-factor recovery.
      </p>
      <div class="key-block">
        <div class="key-block-head">
          <span class="key-block-label">Shard C (Offline Backup Key)</span>
          <span class="tag-warn">Save Offline</span>
        </div>
        <div class="key-row mono">
          <KeyField class="key-input" value={s.shardCKey} reveal={s.revealBackupKey} label="Shard C (Offline Backup Key)" />
          <div class="key-buttons">
            <button
              type="button"
              class="icon-btn pad6"
              title={s.revealBackupKey ? 'Hide key' : 'Show key'}
              aria-label={s.revealBackupKey ? 'Hide key' : 'Show key'}
              onClick={() => setField('revealBackupKey', !s.revealBackupKey)}
            >
              {s.revealBackupKey ? <EyeOff size={14} /> : <Eye size={14} />}
            </button>
            <button
              type="button"
              class="icon-btn pad6"
              title="Copy Shard C Key"
              aria-label="Copy Shard C Key"
              onClick={() => copy(s.shardCKey, 'Shard C Key')}
            >
              <Copy size={14} />
            </button>
          </div>
        </div>
        <div class="explain">
          <button type="button" class="explain-btn" aria-expanded={s.showBackupHelp} onClick={() => setField('showBackupHelp', !s.showBackupHelp)}>
            What is this for?
            <ChevronDown size={14} class={`chevron${s.showBackupHelp ? ' open' : ''}`} />
          </button>
          {s.showBackupHelp && (
            <div class="explain-text">
              If your computer is lost, Shard C and your 2FA TOTP code allow you to recover your funds with the co-signer.
              Without 2FA authorization, Shard C alone cannot move any funds.
            </div>
          )}
        </div>
      </div>
      <div class="hint-box">
        <Fingerprint size={20} class="accent-icon" />
        <div>
          <div class="hint-title">Enable Two-Factor Authentication</div>
          <div class="hint-text">Pair Google Authenticator or Authy to prevent unauthorized recovery attempts.</div>
        </div>
      </div>
      <div class="modal-buttons">
        <button type="button" class="btn btn-secondary" onClick={close}>
          Dismiss
        </button>
        <button
          type="button"
          class="btn btn-primary"
          onClick={() => {
            close();
            startPairingFromElsewhere();
          }}
        >
          Set Up 2FA Now
          <ArrowRight size={14} />
        </button>
      </div>
    </ModalFrame>
  );
}

export function recoverReady(address: string, key: string, code: string, busy: boolean): boolean {
  return !busy && address !== '' && key !== '' && /^\d{6}$/.test(code);
}

export function RecoverDialog() {
  const s = useAppState();
  const close = () => setField('isRecoverOpen', false);
  const ready = recoverReady(s.recoverAddress, s.recoverShardCKey, s.recoverCode, s.isRecovering);
  const submit = (e: JSX.TargetedEvent<HTMLFormElement>) => {
    e.preventDefault();
    if (ready) run('submitRecovery', {});
  };
  return (
    <ModalFrame titleId="recover-title">
      <DialogHeader title="Recover Existing Wallet" titleId="recover-title" onClose={close} icon={<Key size={20} class="accent-icon" aria-hidden="true" />} />
      <p class="dialog-text muted">
        Restore access on this device using your offline Shard C key and your 6-digit 2FA authenticator code.
      </p>
      <form class="recover-form" onSubmit={submit}>
        <label class="field-label">
          Wallet Address
          <TextField
            class="field field-sm"
            aria-label="Wallet Address"
            placeholder="0x..."
            value={s.recoverAddress}
            filter={trimmed}
            onCommit={(v) => setField('recoverAddress', v)}
          />
        </label>
        <label class="field-label">
          Shard C Private Key
          <TextField
            class="field field-sm"
            aria-label="Shard C Private Key"
            type="password"
            placeholder="0x..."
            value={s.recoverShardCKey}
            filter={trimmed}
            onCommit={(v) => setField('recoverShardCKey', v)}
          />
        </label>
        <label class="field-label">
          6-Digit Authenticator (2FA) Code
          <TextField
            class="field field-sm"
            aria-label="6-Digit Authenticator (2FA) Code"
            placeholder="123456"
            inputMode="numeric"
            value={s.recoverCode}
            filter={(t) => digitsOnly(t, Infinity)}
            limit={6}
            onCommit={(v) => setField('recoverCode', v)}
          />
        </label>
        <div class="modal-buttons">
          <button type="button" class="btn btn-secondary" disabled={s.isRecovering} onClick={close}>
            Cancel
          </button>
          <button type="submit" class="btn btn-primary" disabled={!ready}>
            {s.isRecovering ? (
              <>
                <Spinner size={14} />
                Authorizing Device...
              </>
            ) : (
              'Recover Wallet'
            )}
          </button>
        </div>
      </form>
    </ModalFrame>
  );
}
