import type { JSX } from 'preact';
import { useState } from 'preact/hooks';

export type TokenIconSize = 'sm' | 'md' | 'lg';

/// The round asset icon: the image while it loads fine, else the symbol's first letter.
/// `decorative` when the symbol is written beside it, so a screen reader says it once.
export function TokenIcon({ symbol, name, iconUrl, size = 'md', class: cls = '', style, decorative = false }: {
  symbol: string;
  name?: string;
  iconUrl?: string;
  size?: TokenIconSize;
  class?: string;
  style?: JSX.CSSProperties;
  decorative?: boolean;
}) {
  const [failed, setFailed] = useState(false);
  const label = name || symbol;
  if (iconUrl && !failed) {
    return (
      <img
        class={`token-icon token-${size} ${cls}`}
        style={style}
        src={iconUrl}
        alt={decorative ? '' : label}
        onError={() => setFailed(true)}
      />
    );
  }
  const letter = symbol ? symbol.charAt(0).toUpperCase() : '?';
  return (
    <div class={`token-icon token-fallback token-${size} ${cls}`} style={style} title={label} aria-hidden={decorative || undefined}>
      {letter}
    </div>
  );
}
