import { describe, expect, it } from 'vitest';
import { footerPrice, plain2, readNumber, shortAddress, timeAgo, titleCase, usd, digitsOnly } from '../src/format';
import { profileText, siteText, explorerBase } from '../src/links';

describe('number texts', () => {
  it.each([
    [0, '0.00'],
    [37, '37.00'],
    [1234567.891, '1,234,567.89'],
    [100000, '100,000.00'],
    [2469.5, '2,469.50'],
    [0.005, '0.01'],
    [NaN, '0.00'],
  ])('usd(%s) = %s', (n, text) => expect(usd(n)).toBe(text));

  it('usd() writes what the en-US number format writes', () => {
    const en = new Intl.NumberFormat('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 });
    const edges = [-0, -0.001, -0.005, 0.125, 0.135, 1.005, 999.995, 999999.995, -1234.5, 2 ** 53, 1e21, -1e21, 1.5e300,
      Number.MAX_VALUE, Number.MIN_VALUE];
    // A fixed walk over many magnitudes and fractions instead of random draws, so a failure repeats.
    let seed = 7;
    const walk = Array.from({ length: 4000 }, (_, i) => {
      seed = (seed * 1103515245 + 12345) % 2 ** 31;
      return (seed / 2 ** 31 - 0.3) * 10 ** (i % 25) ;
    });
    for (const n of [...edges, ...walk]) expect(usd(n), String(n)).toBe(en.format(n));
  });

  it.each([
    [0, '2,469.86'],
    [-3, '2,469.86'],
    [NaN, '2,469.86'],
    [100000, '100,000.00'],
    [2469.5, '2,469.50'],
  ])('footer price of %s reads %s', (n, text) => expect(footerPrice(n)).toBe(text));

  it('plain two decimals carry no grouping', () => {
    expect(plain2(1234.5)).toBe('1234.50');
  });

  it.each([
    ['1.5abc', 1.5],
    ['abc', 0],
    ['', 0],
    ['12.50', 12.5],
    ['-1', -1],
  ])('reads %j as %s', (t, n) => expect(readNumber(t)).toBe(n));
});

describe('timeAgo', () => {
  const now = 1_700_000_000_000;
  it.each([
    [59, 'Just now'],
    [60, '1 min ago'],
    [3599, '59 min ago'],
    [3600, '1 hour ago'],
    [7200, '2 hours ago'],
    [86399, '23 hours ago'],
    [86400, '1 day ago'],
    [2 * 86400, '2 days ago'],
    [-30, 'Just now'],
  ])('%s s ago reads %s', (age, text) => expect(timeAgo(now - age * 1000, now)).toBe(text));
});

describe('short texts', () => {
  it.each([
    ['0x1234567890abcdef1234567890abcdef12345678', '0x1234...5678'],
    ['123456789', '123456789'],
    ['', ''],
  ])('shortAddress(%j) = %j', (a, s) => expect(shortAddress(a)).toBe(s));

  it.each([
    ['confirmed', 'Confirmed'],
    ['pending review', 'Pending Review'],
  ])('titleCase(%j) = %j', (a, s) => expect(titleCase(a)).toBe(s));

  it.each([
    ['12a4b56', '12456'],
    ['1234567', '123456'],
    [' 12 34 ', '1234'],
  ])('digitsOnly(%j) = %j', (a, s) => expect(digitsOnly(a)).toBe(s));

  it('link texts drop the scheme', () => {
    expect(siteText('https://www.quorvant.com/')).toBe('quorvant.com');
    expect(profileText('https://x.com/quorvant')).toBe('x.com/quorvant');
    expect(explorerBase('https://explorer.example/')).toBe('https://explorer.example');
  });
});
