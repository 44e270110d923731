import type { JSX } from 'preact';
import { useState } from 'preact/hooks';

export type TokenIconSize = 'sm' | 'md' | 'lg';

/// The round asset icon: the image while it loads fine, else the symbol's first letter.
export function TokenIcon({ symbol, name, iconUrl, size = 'md', class: cls = '', style }: {
  symbol: string;
  name?: string;
  iconUrl?: string;
  size?: TokenIconSize;
  class?: string;
  style?: JSX.CSSProperties;
}) {
  const [failed, setFailed] = useState(false);
  const label = name || symbol;
  if (iconUrl && !failed) {
    return (
      <img
        class={`token-icon token-${size} ${cls}`}
        style={style}
        src={iconUrl}
        alt={label}
        onError={() => setFailed(true)}
      />
    );
  }
  const letter = symbol ? symbol.charAt(0).toUpperCase() : '?';
  return (
    <div class={`token-icon token-fallback token-${size} ${cls}`} style={style} title={label}>
      {letter}
    </div>
  );
}
