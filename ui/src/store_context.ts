import { createContext } from 'preact';
import { useContext } from 'preact/hooks';
import { call, set, type ActionName, type Actions, type PublishedState, type SettableField, type SettableFields } from './bridge';
import { initialState } from './state';

export const StateContext = createContext<PublishedState>(initialState());

/// The published state as of this drawing.
export function useAppState(): PublishedState {
  return useContext(StateContext);
}

/// Sends a view action; a refused call is a programming fault, so it goes to the console only.
export function run<A extends ActionName>(action: A, args: Actions[A]['args']): Promise<Actions[A]['result'] | undefined> {
  return call(action, args).catch((err) => {
    console.error(`View action ${action} refused:`, err);
    return undefined;
  });
}

export function setField<F extends SettableField>(field: F, value: SettableFields[F]): void {
  set(field, value).catch((err) => console.error(`Setting ${field} refused:`, err));
}

export function copy(text: string, label: string): void {
  run('copyToClipboard', { text, label });
}
