import { PageContext, usePageValue } from '../state/pageContext';
import {
  useGlobalKeys,
  usePendingConnect,
  useShellEvents,
  useSnapshotPoll,
  useThemeAttribute,
} from '../state/pageLifecycle';
import type { PageStore } from '../state/pageState';
import { Frame } from './Frame';
import { StartScreen } from './StartScreen';

export function App({ store }: { store: PageStore }) {
  const page = usePageValue(store);
  useSnapshotPoll(store);
  useShellEvents(store);
  useGlobalKeys(store);
  useThemeAttribute(page.state.snapshot?.preferences.appearance);
  usePendingConnect(store, page.state);
  return <PageContext.Provider value={page}>{page.state.snapshot ? <Frame /> : <StartScreen />}</PageContext.Provider>;
}
