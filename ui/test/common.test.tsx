import { describe, expect, it } from 'vitest';
import userEvent from '@testing-library/user-event';
import { act, fireEvent, render, screen } from '@testing-library/preact';
import { useState } from 'preact/hooks';
import { TokenIcon } from '../src/components/token_icon';
import { TextField, trimmed } from '../src/components/common';

describe('TokenIcon', () => {
  it.each([
    ['usdg', 'USDG Global Dollar', 'U', 'USDG Global Dollar'],
    ['', '', '?', ''],
    ['eth', '', 'E', 'eth'],
  ])('symbol %j without an image shows the letter %s', (symbol, name, letter, tip) => {
    const { container } = render(<TokenIcon symbol={symbol} name={name} />);
    const fallback = container.querySelector('.token-fallback')!;
    expect(fallback.textContent).toBe(letter);
    expect(fallback.getAttribute('title') ?? '').toBe(tip);
  });

  it('shows the image until it fails, then the letter for good', () => {
    const { container, rerender } = render(<TokenIcon symbol="USDG" name="USDG" iconUrl="/usdg_logo.png" size="sm" />);
    const img = screen.getByAltText('USDG');
    expect(img.className).toContain('token-sm');
    fireEvent.error(img);
    expect(container.querySelector('img')).toBeNull();
    expect(container.querySelector('.token-fallback')!.textContent).toBe('U');
    rerender(<TokenIcon symbol="USDG" name="USDG" iconUrl="/usdg_logo.png" size="sm" />);
    expect(container.querySelector('img')).toBeNull();
  });

  it.each(['sm', 'md', 'lg'] as const)('size %s gives its class', (size) => {
    const { container } = render(<TokenIcon symbol="ETH" size={size} />);
    expect(container.firstElementChild!.className).toContain(`token-${size}`);
  });
});

describe('TextField', () => {
  /// A field whose commits reach "the controller" later, in the order given by the test.
  function Harness({ outbox, limit }: { outbox: string[]; limit?: number }) {
    const [published, setPublished] = useState('');
    (Harness as unknown as { publish: (v: string) => void }).publish = setPublished;
    return <TextField aria-label="f" value={published} filter={trimmed} limit={limit} onCommit={(v) => outbox.push(v)} />;
  }
  const publish = (v: string) => (Harness as unknown as { publish: (v: string) => void }).publish(v);

  it('late echoes of earlier keystrokes do not replace what is typed; an outside value does', async () => {
    const outbox: string[] = [];
    render(<Harness outbox={outbox} />);
    const field = screen.getByLabelText('f') as HTMLInputElement;
    await userEvent.type(field, 'abc');
    expect(outbox).toEqual(['a', 'ab', 'abc']);
    for (const echo of ['a', 'ab']) {
      await act(() => publish(echo));
      expect(field.value).toBe('abc');
    }
    await act(() => publish('abc'));
    expect(field.value).toBe('abc');
    await act(() => publish(''));
    expect(field.value).toBe('');
  });

  it('a keystroke the filter removes commits nothing', async () => {
    const outbox: string[] = [];
    render(<Harness outbox={outbox} />);
    const field = screen.getByLabelText('f') as HTMLInputElement;
    await userEvent.type(field, 'x ');
    expect(field.value).toBe('x');
    expect(outbox).toEqual(['x']);
  });

  it('once focus leaves, the published value shows even if it equals an old keystroke', async () => {
    // "5" then Backspace: the controller ends where it began and publishes nothing, so both
    // keystrokes stay unanswered; Max then publishes "5".
    const outbox: string[] = [];
    render(<Harness outbox={outbox} />);
    const field = screen.getByLabelText('f') as HTMLInputElement;
    await userEvent.type(field, '5{Backspace}');
    expect(outbox).toEqual(['5', '']);
    await userEvent.tab();
    await act(() => publish('5'));
    expect(field.value).toBe('5');
  });

  it('a keystroke beyond the limit is refused; a longer paste is cut', async () => {
    const outbox: string[] = [];
    render(<Harness outbox={outbox} limit={6} />);
    const field = screen.getByLabelText('f') as HTMLInputElement;
    await userEvent.type(field, '123456');
    await userEvent.type(field, '9', { initialSelectionStart: 2, initialSelectionEnd: 2 });
    expect(field.value).toBe('123456');
    expect(outbox.at(-1)).toBe('123456');
    await userEvent.clear(field);
    await userEvent.paste('9876543');
    expect(field.value).toBe('987654');
    expect(outbox.at(-1)).toBe('987654');
  });
});
