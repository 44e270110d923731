import { useEffect, useState } from 'preact/hooks';
import type { StateStore } from './state';

export function App({ store }: { store: StateStore }) {
  const [s, setS] = useState(store.current);
  useEffect(() => store.subscribe(setS), [store]);
  return (
    <>
      <main>{s.wallet ? s.walletAddress : 'Quorvant'}</main>
      {s.showSplash && (
        <div class="splash">
          <img class="splash-logo" src="/logo.png" alt="Quorvant" />
        </div>
      )}
    </>
  );
}
