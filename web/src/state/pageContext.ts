import { createContext } from 'preact';
import { useContext, useEffect, useState } from 'preact/hooks';
import type { PageState, PageStore } from './pageState';
import { derive } from './derived';
import type { Derived } from './derived';

export interface PageContextValue {
  store: PageStore;
  state: PageState;
  derived: Derived;
}

export const PageContext = createContext<PageContextValue | null>(null);

export function usePage(): PageContextValue {
  const value = useContext(PageContext);
  if (!value) throw new Error('usePage outside the page root');
  return value;
}

/** Re-renders the caller whenever the store's record changes. */
export function useStoreState(store: PageStore): PageState {
  const [state, setState] = useState(store.state);
  useEffect(() => {
    setState(store.state);
    return store.subscribe(() => setState(store.state));
  }, [store]);
  return state;
}

export function usePageValue(store: PageStore): PageContextValue {
  const state = useStoreState(store);
  return { store, state, derived: derive(state) };
}
