/// Texts the views compute from published state.

/// en-US digit grouping with exactly two decimals: 1234567.891 -> "1,234,567.89". Written out
/// rather than asked of Intl.NumberFormat, whose locale data would otherwise be loaded into the
/// page for this one figure (3 MB at rest). Like the en-US format it rounds the shortest text that
/// reads back as the number, half away from zero: 1.005 gives "1.01" (toFixed would give "1.00").
export function usd(n: number): string {
  const x = Number.isFinite(n) ? n : 0;
  const sign = x < 0 || Object.is(x, -0) ? '-' : '';
  const [, whole, fraction = '', exponent = '0'] = /^(\d+)(?:\.(\d+))?(?:e([+-]\d+))?$/.exec(String(Math.abs(x)))!;
  const digits = whole + fraction;
  const point = whole.length + Number(exponent);  // digits before the decimal point
  const padded = point <= 0 ? '0'.repeat(1 - point) + digits : digits.padEnd(point + 1, '0');
  const at = Math.max(point, 1);
  let cents = BigInt(padded.slice(0, at) + (padded.slice(at) + '00').slice(0, 2));
  if (padded.charCodeAt(at + 2) >= 0x35) cents += 1n;  // '5' or above
  const text = cents.toString().padStart(3, '0');
  return sign + text.slice(0, -2).replace(/\B(?=(\d{3})+$)/g, ',') + '.' + text.slice(-2);
}

/// Two decimals without grouping: 1234.5 -> "1234.50".
export function plain2(n: number): string {
  return (Number.isFinite(n) ? n : 0).toFixed(2);
}

/// A text read as a number the forgiving way ("1.5abc" reads 1.5); 0 when it does not read.
export function readNumber(text: string | null | undefined): number {
  const n = parseFloat(text ?? '');
  return Number.isFinite(n) ? n : 0;
}

/// A price that is not above zero (or not a number) gives way to this fixed figure.
export const FALLBACK_ETH_PRICE = 2469.86;

export function footerPrice(ethPrice: number): string {
  return ethPrice > 0 ? usd(ethPrice) : usd(FALLBACK_ETH_PRICE);
}

export function timeAgo(t: number, now: number = Date.now()): string {
  const s = Math.floor((now - t) / 1000);
  if (!(s >= 60)) return 'Just now';
  const m = Math.floor(s / 60);
  if (m < 60) return `${m} min ago`;
  const h = Math.floor(m / 60);
  if (h < 24) return `${h} hour${h > 1 ? 's' : ''} ago`;
  const d = Math.floor(h / 24);
  return `${d} day${d > 1 ? 's' : ''} ago`;
}

export function shortAddress(a: string | null | undefined): string {
  if (!a) return '';
  if (a.length < 10) return a;
  return `${a.slice(0, 6)}...${a.slice(-4)}`;
}

/// "confirmed" -> "Confirmed"; every word gets its first letter upper-cased.
export function titleCase(text: string): string {
  return text.replace(/(^|\s)(\S)/g, (_m, sp: string, c: string) => sp + c.toUpperCase());
}

export const ZERO_HASH = '0x' + '0'.repeat(64);

export function digitsOnly(text: string, max = 6): string {
  return text.replace(/\D/g, '').slice(0, max);
}
