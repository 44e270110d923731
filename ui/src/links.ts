/// Outside addresses the page links to. The maker's links are build settings
/// (VITE_MAKER_SITE_URL, VITE_MAKER_SOCIAL_URL); the explorer comes from the controller.

export const MAKER_SITE_URL: string = import.meta.env.VITE_MAKER_SITE_URL || 'https://quorvant.com';
export const MAKER_SOCIAL_URL: string = import.meta.env.VITE_MAKER_SOCIAL_URL || 'https://x.com/quorvant';

/// The site's domain name: "https://www.quorvant.com/" -> "quorvant.com".
export function siteText(url: string): string {
  try {
    return new URL(url).hostname.replace(/^www\./, '');
  } catch {
    return url;
  }
}

/// The profile's address without its scheme: "https://x.com/quorvant" -> "x.com/quorvant".
export function profileText(url: string): string {
  return url.replace(/^[a-z][a-z0-9+.-]*:\/\//i, '').replace(/\/$/, '');
}

/// The explorer base the controller published, without a trailing slash; until it has
/// answered, the default build setting.
export function explorerBase(published: string | undefined): string {
  return (published || 'http://127.0.0.1:8787/explorer').replace(/\/+$/, '');
}
