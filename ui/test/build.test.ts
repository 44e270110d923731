// @vitest-environment node
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { build } from 'vite';
import { createHash } from 'node:crypto';
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

const ROOT = resolve(__dirname, '..');
let out = '';

beforeAll(async () => {
  out = mkdtempSync(join(tmpdir(), 'quorvant-ui-'));
  await build({ root: ROOT, logLevel: 'silent', build: { outDir: out, emptyOutDir: true } });
}, 120_000);

afterAll(() => {
  if (out) rmSync(out, { recursive: true, force: true });
});

const files = (dir: string): string[] =>
  readdirSync(dir).flatMap((n) => (statSync(join(dir, n)).isDirectory() ? files(join(dir, n)) : [join(dir, n)]));

describe('the packaged page', () => {
  it('has no inline script, and every packaged script and style sheet carries its own hash', () => {
    const html = readFileSync(join(out, 'index.html'), 'utf8');
    const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
    expect(scripts.length).toBe(1);
    for (const [, attrs, body] of scripts) {
      expect(body.trim()).toBe('');
      expect(attrs).toMatch(/type="module"/);
    }
    const refs = [...html.matchAll(/(?:src|href)="\/(assets\/[^"]+)" integrity="(sha256-[^"]+)"/g)];
    expect(refs.map((r) => r[1].split('.').pop()).sort()).toEqual(['css', 'js']);
    for (const [, file, integrity] of refs) {
      const digest = createHash('sha256').update(readFileSync(join(out, file))).digest('base64');
      expect(integrity).toBe(`sha256-${digest}`);
    }
    expect(html).not.toMatch(/modulepreload|https?:\/\//);
    expect(html).toMatch(/<html lang="en">/);
    expect(html).toMatch(/<title>QUORVANT Desktop<\/title>/);
    expect(html).toMatch(/<link rel="icon" type="image\/png" href="\/logo.png"/);
  });

  it('takes its fonts from the system only and names no outside origin in its style sheet', () => {
    const [sheet] = files(out).filter((f) => f.endsWith('.css'));
    const css = readFileSync(sheet, 'utf8');
    expect(css).not.toMatch(/https?:|\/\/|@import/);
    const faces = [...css.matchAll(/@font-face\s*{([^}]*)}/g)].map((m) => m[1]);
    expect(faces.length).toBe(4);
    for (const face of faces) {
      const src = /src:([^;}]*)/.exec(face)![1];
      expect(src.split(',').every((s) => /^\s*local\(["']Inter[^"']*["']\)\s*$/.test(s))).toBe(true);
    }
  });

  it.each([
    ['logo.png', 'png', 40, 40],
    ['rh-icon.png', 'png', 400, 400],
    ['usdg_logo.png', 'png', 64, 64],
    ['eth.jpeg', 'jpeg', 200, 200],
  ])('%s sits at the root as a %s of %s x %s', (name, format, w, h) => {
    const bytes = readFileSync(join(out, name));
    if (format === 'png') {
      expect(bytes.subarray(1, 4).toString()).toBe('PNG');
      expect([bytes.readUInt32BE(16), bytes.readUInt32BE(20)]).toEqual([w, h]);
    } else {
      expect([bytes[0], bytes[1]]).toEqual([0xff, 0xd8]);
      const sof = bytes.indexOf(Buffer.from([0xff, 0xc0]));
      expect([bytes.readUInt16BE(sof + 7), bytes.readUInt16BE(sof + 5)]).toEqual([w, h]);
    }
  });

  it('stays within 60 KB stored (Brotli) and 200 KB served', () => {
    let stored = 0;
    let served = 0;
    for (const f of files(out)) {
      const bytes = readFileSync(f);
      served += bytes.length;
      stored += brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
    }
    expect(stored).toBeLessThan(60 * 1024);
    expect(served).toBeLessThan(200 * 1024);
  });
});
