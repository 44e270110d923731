import type { ComponentChildren, JSX } from 'preact';
import { useRef, useState } from 'preact/hooks';
import { LoaderCircle, X } from 'lucide-preact';

/// The busy spinner: an open circle turning once a second.
export function Spinner({ size = 14, class: cls = '' }: { size?: number; class?: string }) {
  return <LoaderCircle size={size} class={`spin ${cls}`} aria-hidden="true" />;
}

/// The shared dialog frame. Only the dialog's own controls close it: the overlay and
/// Escape do nothing.
export function ModalFrame({ wide = false, label, children }: { wide?: boolean; label: string; children: ComponentChildren }) {
  return (
    <div class="modal-overlay">
      <div class={`modal-panel${wide ? ' modal-wide' : ''}`} role="dialog" aria-modal="true" aria-label={label}>
        {children}
      </div>
    </div>
  );
}

export function CloseButton({ onClick }: { onClick: () => void }) {
  return (
    <button type="button" class="icon-btn modal-close" aria-label="Close" onClick={onClick}>
      <X size={16} />
    </button>
  );
}

export function DialogHeader({ title, onClose, icon }: { title: string; onClose: () => void; icon?: ComponentChildren }) {
  return (
    <div class="modal-header">
      <h2 class="modal-title">
        {icon}
        {title}
      </h2>
      <CloseButton onClick={onClose} />
    </div>
  );
}

const keep = (t: string) => t;
export const trimmed = (t: string) => t.trim();

type InputProps = Omit<JSX.InputHTMLAttributes<HTMLInputElement>, 'value' | 'onInput'>;

/// A text field that keeps the text being typed locally, so the caret never jumps while the
/// controller echoes it back. `filter` shapes every entry before it is shown and committed;
/// a published value that is not one of our own echoes (Max, a cleared form) replaces the text.
export function TextField({ value, onCommit, filter = keep, ...rest }: InputProps & {
  value: string;
  onCommit: (v: string) => void;
  filter?: (raw: string) => string;
}) {
  const [, redraw] = useState(0);
  const echoes = useRef<string[]>([]);
  const shown = useRef(value);
  const seen = useRef(value);

  // Decided while drawing, so a new published value shows in the same frame.
  if (seen.current !== value) {
    seen.current = value;
    const i = echoes.current.indexOf(value);
    if (i >= 0) {
      echoes.current = echoes.current.slice(i + 1);
    } else {
      echoes.current = [];
      shown.current = value;
    }
  }

  const onInput = (e: JSX.TargetedEvent<HTMLInputElement>) => {
    const el = e.currentTarget;
    const raw = el.value;
    const next = filter(raw);
    if (next !== raw) {
      const caret = el.selectionStart ?? raw.length;
      const pos = Math.max(0, Math.min(next.length, caret - (raw.length - next.length)));
      el.value = next;
      try {
        el.setSelectionRange(pos, pos);
      } catch {
        // some input types have no selection
      }
    }
    if (next === shown.current) return;
    shown.current = next;
    echoes.current.push(next);
    redraw((n) => n + 1);
    onCommit(next);
  };

  return <input {...rest} value={shown.current} onInput={onInput} autoComplete="off" spellcheck={false} />;
}

/// A read-only key field: masked or in clear, selecting all of it on a click.
export function KeyField({ value, reveal, class: cls, label }: { value: string; reveal: boolean; class: string; label: string }) {
  return (
    <input
      class={cls}
      type={reveal ? 'text' : 'password'}
      readOnly
      value={value}
      aria-label={label}
      onClick={(e) => e.currentTarget.select()}
    />
  );
}
