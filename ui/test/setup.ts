import { afterEach } from 'vitest';
import { cleanup } from '@testing-library/preact';

afterEach(() => {
  if (typeof window === 'undefined') return;
  cleanup();
  delete window.viewBridge;
});
