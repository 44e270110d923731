import type { ComponentChildren, JSX } from 'preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { LoaderCircle, X } from 'lucide-preact';

/// The busy spinner: an open circle turning once a second.
export function Spinner({ size = 14, class: cls = '' }: { size?: number; class?: string }) {
  return <LoaderCircle size={size} class={`spin ${cls}`} aria-hidden="true" />;
}

const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])';

function focusables(panel: HTMLElement): HTMLElement[] {
  return [...panel.querySelectorAll<HTMLElement>(FOCUSABLE)];
}

/// The shared dialog frame. Only the dialog's own controls close it: the overlay does nothing,
/// and Escape does what the dialog's close control does, while that control is enabled.
/// Keyboard: focus moves into the dialog when it opens (its first editable field, else the
/// panel itself), Tab and Shift+Tab stay inside it, and focus goes back to the control that
/// opened it when it closes. The dialog's title names it for assistive technology.
export function ModalFrame({ wide = false, titleId, children }: { wide?: boolean; titleId: string; children: ComponentChildren }) {
  const panel = useRef<HTMLDivElement>(null);
  // Taken while the first frame is drawn, before focus moves.
  const [opener] = useState(() => (document.activeElement instanceof HTMLElement ? document.activeElement : null));

  useLayoutEffect(() => {
    const el = panel.current!;
    const field = el.querySelector<HTMLElement>('input:not([disabled]):not([readonly])');
    (field ?? el).focus();
    return () => {
      // After this commit, once the shell beneath is no longer inert.
      queueMicrotask(() => {
        if (opener && opener.isConnected && !opener.closest('[inert]')) opener.focus();
      });
    };
  }, []);

  // A step that removes the focused control (Preview, Back) must not drop focus out of the dialog.
  useLayoutEffect(() => {
    const el = panel.current!;
    if (!el.contains(document.activeElement)) el.focus();
  });

  const onKeyDown = (e: JSX.TargetedKeyboardEvent<HTMLDivElement>) => {
    const el = panel.current!;
    if (e.key === 'Escape') {
      const close = el.querySelector<HTMLButtonElement>('.modal-close');
      if (close && !close.disabled) {
        e.preventDefault();
        close.click();
      }
      return;
    }
    if (e.key !== 'Tab') return;
    const items = focusables(el);
    if (items.length === 0) {
      e.preventDefault();
      return;
    }
    const first = items[0];
    const last = items[items.length - 1];
    const active = document.activeElement;
    if (e.shiftKey && (active === first || active === el || !el.contains(active))) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && (active === last || !el.contains(active))) {
      e.preventDefault();
      first.focus();
    }
  };

  return (
    <div class="modal-overlay" onKeyDown={onKeyDown}>
      <div
        ref={panel}
        class={`modal-panel${wide ? ' modal-wide' : ''}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
      >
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

export function DialogHeader({ title, titleId, onClose, icon }: { title: string; titleId: string; onClose: () => void; icon?: ComponentChildren }) {
  return (
    <div class="modal-header">
      <h2 class="modal-title" id={titleId}>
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

/// A text field that keeps the text being typed locally while it has focus, so the caret never
/// jumps while the controller echoes it back. `filter` shapes every entry before it is shown and
/// committed; `limit` caps its length (a keystroke beyond it is refused, a longer paste is cut).
/// While focused, a published value that is not one of our own echoes (a cleared form)
/// replaces the text; once focus leaves, the field shows the published value, so no stale
/// echo can hide an outside one (Max).
export function TextField({ value, onCommit, filter = keep, limit, onBlur, ...rest }: InputProps & {
  value: string;
  onCommit: (v: string) => void;
  filter?: (raw: string) => string;
  limit?: number;
}) {
  const [, redraw] = useState(0);
  const typed = useRef<string | null>(null);
  const echoes = useRef<string[]>([]);
  const seen = useRef(value);

  // Decided while drawing, so a new published value shows in the same frame.
  if (seen.current !== value) {
    seen.current = value;
    const i = echoes.current.indexOf(value);
    if (i >= 0) {
      echoes.current = echoes.current.slice(i + 1);
    } else {
      echoes.current = [];
      typed.current = null;
    }
  }
  const shown = typed.current ?? value;

  const onInput = (e: JSX.TargetedEvent<HTMLInputElement>) => {
    const el = e.currentTarget;
    const raw = el.value;
    let next = filter(raw);
    if (limit !== undefined && next.length > limit) next = shown.length >= limit ? shown : next.slice(0, limit);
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
    if (next === shown) return;
    typed.current = next;
    echoes.current.push(next);
    redraw((n) => n + 1);
    onCommit(next);
  };

  const leave = (e: JSX.TargetedFocusEvent<HTMLInputElement>) => {
    typed.current = null;
    echoes.current = [];
    redraw((n) => n + 1);
    if (typeof onBlur === 'function') onBlur(e);
  };

  return <input {...rest} value={shown} onInput={onInput} onBlur={leave} autoComplete="off" spellcheck={false} />;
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
