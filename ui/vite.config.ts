import { defineConfig, type Plugin } from 'vitest/config';
import preact from '@preact/preset-vite';
import { createHash } from 'node:crypto';

/// Stamps each packaged script and style sheet in the page with its SHA-256 as an integrity
/// attribute. The page's policy allows scripts by hash only, and an engine honours a hash for
/// an external script only when the element carries that integrity value.
function subresourceIntegrity(): Plugin {
  return {
    name: 'quorvant-subresource-integrity',
    apply: 'build',
    enforce: 'post',
    generateBundle(_options, bundle) {
      const page = bundle['index.html'];
      if (!page || page.type !== 'asset') return;
      const tag = /<(script|link)\b([^>]*?)\s(src|href)="\/(assets\/[^"]+\.(?:js|css))"([^>]*)>/g;
      page.source = String(page.source).replace(tag, (whole, name, before, attr, file, after) => {
        const item = bundle[file];
        if (!item) return whole;
        const bytes = item.type === 'chunk' ? item.code : item.source;
        const digest = createHash('sha256').update(bytes).digest('base64');
        return `<${name}${before} ${attr}="/${file}" integrity="sha256-${digest}"${after}>`;
      });
    },
  };
}

export default defineConfig({
  plugins: [preact(), subresourceIntegrity()],
  build: {
    // The page runs under a policy that allows only packaged scripts by hash: the
    // preload polyfill would be an inline script, so it stays out.
    modulePreload: { polyfill: false },
    target: 'es2022',
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    reportCompressedSize: false,
  },
  test: {
    environment: 'jsdom',
    include: ['test/**/*.test.{ts,tsx}'],
    setupFiles: ['test/setup.ts'],
  },
});
