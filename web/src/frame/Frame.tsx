import { ActivityView } from '../views/ActivityView';
import { SettingsView } from '../views/SettingsView';
import { ConnectionsView } from '../connections/ConnectionsView';
import { DialogHost } from '../dialogs/DialogHost';
import { usePage } from '../state/pageContext';
import { Footer } from './Footer';
import { NavigationRail } from './NavigationRail';
import { Notifications } from './Notifications';
import { TitleStrip } from './TitleStrip';

export function Frame() {
  const { state } = usePage();
  const macos = state.snapshot?.platform === 'macos';
  return (
    <div class={macos ? 'frame frame-macos' : 'frame'}>
      {macos && <TitleStrip />}
      <NavigationRail />
      <main class="main">
        <Notifications />
        <div class="view">
          {state.view === 'connections' && <ConnectionsView />}
          {state.view === 'diagnostics' && <ActivityView />}
          {state.view === 'settings' && <SettingsView />}
        </div>
        <Footer />
      </main>
      <DialogHost />
    </div>
  );
}
