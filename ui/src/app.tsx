import { useEffect, useState } from 'preact/hooks';
import type { StateStore } from './state';
import { StateContext } from './store_context';
import { HeaderBar, NavigationRail, SplashOverlay, StatusFooter, ToastStack } from './components/shell';
import { WalletView } from './components/wallet_view';
import { RecoveryView, ShardHealthView, TokensView } from './components/views';
import { BackupDialog, RecoverDialog, WelcomeScreen } from './components/onboarding';
import { ReceiveDialog, SendDialog } from './components/send_receive';

/// The whole window: layouts, footer, dialogs, splash and notices, drawn from published state.
export function App({ store }: { store: StateStore }) {
  const [s, setS] = useState(store.current);
  // Whether a re-pairing awaits its code; kept here so that it survives a switch of views.
  const [repairing, setRepairing] = useState(false);
  useEffect(() => {
    const stop = store.subscribe(setS);
    // The state may have moved on between the first drawing and this subscription.
    setS(store.current);
    return stop;
  }, [store]);

  let view;
  switch (s.activeView) {
    case 'tokens':
      view = <TokensView />;
      break;
    case 'shards':
      view = <ShardHealthView />;
      break;
    case 'recovery':
      view = <RecoveryView repairing={repairing} setRepairing={setRepairing} />;
      break;
    default:
      view = <WalletView />;
  }

  // Nothing beneath a dialog or the splash can be reached, by keyboard or assistive technology.
  const covered = s.showSplash || s.isBackupOpen || s.isRecoverOpen || s.isSendOpen || s.isReceiveOpen;

  return (
    <StateContext.Provider value={s}>
      <div class="app" inert={covered || undefined}>
        <div class="layout">
          {s.wallet ? (
            <>
              <NavigationRail />
              <div class="main-col">
                <HeaderBar />
                {view}
              </div>
            </>
          ) : (
            <WelcomeScreen />
          )}
        </div>
        <StatusFooter />
      </div>
      {s.isBackupOpen && <BackupDialog />}
      {s.isRecoverOpen && <RecoverDialog />}
      {s.isSendOpen && <SendDialog />}
      {s.isReceiveOpen && <ReceiveDialog />}
      {s.showSplash && <SplashOverlay />}
      <ToastStack />
    </StateContext.Provider>
  );
}
