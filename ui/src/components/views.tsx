import { ArrowUpRight, CircleAlert, CircleCheck, Coins, Copy, Eye, EyeOff, Fingerprint, Key, Server, ShieldCheck } from 'lucide-preact';
import type { ComponentChildren } from 'preact';
import { digitsOnly, plain2, readNumber, shortAddress } from '../format';
import { copy, run, setField, useAppState } from '../store_context';
import { KeyField, Spinner, TextField } from './common';
import { TokenIcon } from './token_icon';

export function TokensView() {
  const s = useAppState();
  const rows = [
    {
      symbol: 'USDG', name: 'USDG Global Dollar', icon: '/usdg_logo.png', desc: 'Robinhood Global Dollar',
      balance: s.usdgBalance, value: readNumber(s.usdgBalance),
    },
    {
      symbol: 'ETH', name: 'Ethereum', icon: '/eth.jpeg', desc: 'Robinhood Chain Native Gas',
      balance: s.ethBalance, value: readNumber(s.ethBalance) * (Number.isFinite(s.ethPrice) ? s.ethPrice : 0),
    },
  ];
  return (
    <div class="view view-narrow tokens-view">
      <div class="view-heading">
        <div>
          <h2 class="view-title">
            <Coins size={20} class="accent-icon" />
            Tokens
          </h2>
          <p class="view-subtitle">Assets held on Robinhood Chain</p>
        </div>
        <button type="button" class="btn btn-primary btn-md" onClick={() => run('openSendDialog', {})}>
          <ArrowUpRight size={14} />
          Send Token
        </button>
      </div>
      <div class="asset-list">
        {rows.map((r) => (
          <div class="asset-row" key={r.symbol}>
            <div class="asset-left">
              <TokenIcon symbol={r.symbol} name={r.name} iconUrl={r.icon} size="md" />
              <div>
                <div class="asset-symbol">{r.symbol}</div>
                <div class="asset-desc">{r.desc}</div>
              </div>
            </div>
            <div class="asset-right mono">
              <div class="asset-balance">
                {r.balance} {r.symbol}
              </div>
              <div class="asset-value">${plain2(r.value)} USD</div>
            </div>
          </div>
        ))}
      </div>
    </div>
  );
}

function ShardCard({ icon, title, detail, pill, green }: { icon: ComponentChildren; title: string; detail: string; pill: string; green: boolean }) {
  return (
    <div class="shard-card">
      <div class="shard-left">
        <div class="shard-tile">{icon}</div>
        <div>
          <div class="shard-title">{title}</div>
          <div class="shard-detail mono">{detail}</div>
        </div>
      </div>
      <StatusPill text={pill} green={green} />
    </div>
  );
}

export function StatusPill({ text, green }: { text: string; green: boolean }) {
  return (
    <span class={`pill ${green ? 'pill-green' : 'pill-neutral'}`}>
      <span class="pill-dot" />
      {text}
    </span>
  );
}

export function ShardHealthView() {
  const s = useAppState();
  const w = s.wallet;
  return (
    <div class="view view-narrow shards-view">
      <div class="view-heading">
        <div>
          <h2 class="view-title-16">2-of-3 Threshold Architecture</h2>
          <p class="view-subtitle">Self-custody architecture distributing cryptographic authority across 3 distinct entities</p>
        </div>
        <StatusPill text="Quorum Armed" green />
      </div>
      <div class="shard-cards">
        <ShardCard
          icon={<Key size={16} class="success-icon" />}
          title="Shard A: Client Keystore"
          detail={`Local key: ${shortAddress(w?.shardAAddress)}`}
          pill="Ready"
          green
        />
        <ShardCard
          icon={<Server size={16} class="success-icon" />}
          title="Shard B: Server Co-Signer"
          detail={`Co-signer: ${shortAddress(w?.shardBAddress)} (${w?.serviceHost ?? ''})`}
          pill="Online"
          green
        />
        <ShardCard
          icon={<Fingerprint size={16} class="neutral-icon" />}
          title="Shard C: Emergency Recovery Key"
          detail={`Recovery: ${shortAddress(s.shardCAddress)}`}
          pill="Enrolled"
          green={false}
        />
      </div>
      {s.shardCKey ? (
        <div class="box box-warn shard-backup">
          <div class="box-heading warn-heading">
            <CircleAlert size={16} />
            Backup Shard C Private Key (In Memory Only)
          </div>
          <p class="box-text warn-text">
            This key is never stored on this device. It is held only in memory for this session. Save it offline now.
          </p>
          <div class="key-row key-row-warn mono">
            <KeyField class="key-input key-input-warn" value={s.shardCKey} reveal={s.revealShardCKey} label="Shard C private key" />
            <div class="key-buttons">
              <button
                type="button"
                class="icon-btn warn-btn"
                title={s.revealShardCKey ? 'Hide key' : 'Show key'}
                aria-label={s.revealShardCKey ? 'Hide key' : 'Show key'}
                onClick={() => setField('revealShardCKey', !s.revealShardCKey)}
              >
                {s.revealShardCKey ? <EyeOff size={14} /> : <Eye size={14} />}
              </button>
              <button
                type="button"
                class="icon-btn warn-btn warn-copy"
                title="Copy Shard C key"
                aria-label="Copy Shard C key"
                onClick={() => copy(s.shardCKey, 'Shard C key')}
              >
                <Copy size={14} />
              </button>
            </div>
          </div>
        </div>
      ) : (
        <div class="box box-neutral shard-note">
          <div class="box-heading neutral-heading">
            <ShieldCheck size={16} class="muted-icon" />
            Offline Recovery Protection
          </div>
          <p class="box-text neutral-text">
            Shard C private key is never stored on this device. It exists strictly offline in your backup to maintain true
            2-of-3 threshold security.
          </p>
        </div>
      )}
    </div>
  );
}

/// The 2FA Recovery view. `repairing` (a re-pairing awaits its code) lives with the shell so
/// that it survives a switch of views.
export function RecoveryView({ repairing, setRepairing }: { repairing: boolean; setRepairing: (v: boolean) => void }) {
  const s = useAppState();
  const showPairing = !!s.totpSecret && (!s.totpEnrolled || repairing);
  const codeReady = /^\d{6}$/.test(s.pairingCode);

  const confirm = async () => {
    if (!codeReady || s.isConfirmingTotp) return;
    const accepted = await run('confirmTotpPairing', {});
    if (accepted === true) setRepairing(false);
  };
  const repair = () => {
    setField('totpSecret', null);
    setField('totpQr', null);
    setField('pairingCode', '');
    setRepairing(true);
    run('startTotpPairing', {});
  };

  let panel;
  if (showPairing) {
    panel = (
      <div class="pairing-panel">
        {s.totpQr && (
          <div class="qr-box">
            <img class="qr-img qr-160" src={s.totpQr} alt="Authenticator QR Code" width={160} height={160} />
            <div class="qr-caption">Scan with Google Authenticator or Authy</div>
          </div>
        )}
        <div class="secret-box mono">
          <div class="secret-label">Secret Key (if you cannot scan):</div>
          <div class="secret-row">
            <span class="secret-text">{s.totpSecret}</span>
            <button type="button" class="icon-btn" aria-label="Copy secret key" onClick={() => copy(s.totpSecret ?? '', 'Secret Key')}>
              <Copy size={14} />
            </button>
          </div>
        </div>
        <div class="code-row">
          <TextField
            class="field field-sm code-field"
            placeholder="Enter 6-digit code"
            inputMode="numeric"
            aria-label="Authenticator code"
            value={s.pairingCode}
            filter={(t) => digitsOnly(t, Infinity)}
            limit={6}
            onCommit={(v) => setField('pairingCode', v)}
          />
          <button type="button" class="btn btn-primary btn-code" disabled={!codeReady || s.isConfirmingTotp} onClick={confirm}>
            {s.isConfirmingTotp ? (
              <>
                <Spinner size={14} />
                Confirming...
              </>
            ) : (
              'Confirm & Enable'
            )}
          </button>
        </div>
      </div>
    );
  } else if (s.totpEnrolled) {
    panel = (
      <div>
        <div class="box box-success active-notice">
          <CircleCheck size={20} class="success-icon" />
          <div>
            <div class="success-heading">Two-factor protection is active</div>
            <div class="success-caption">Your wallet is paired with your authenticator app for emergency recovery.</div>
          </div>
        </div>
        <button type="button" class="btn btn-secondary btn-md repair-btn" onClick={repair}>
          Re-pair Authenticator
        </button>
      </div>
    );
  } else {
    panel = (
      <div>
        <button type="button" class="btn btn-primary btn-setup" onClick={() => run('startTotpPairing', {})}>
          Set Up Authenticator
        </button>
      </div>
    );
  }

  return (
    <div class="view view-recovery">
      <div class="recovery-card">
        <div>
          <h2 class="view-title-16">Emergency Two-Factor (2FA)</h2>
          <p class="recovery-intro">
            Protect your wallet with an authenticator app. If you ever lose access on this computer, your 6-digit code and
            backup key let you recover your account safely.
          </p>
        </div>
        {panel}
      </div>
    </div>
  );
}
