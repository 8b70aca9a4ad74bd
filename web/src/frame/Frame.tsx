import { ActivityView } from '../views/ActivityView';
import { SettingsView } from '../views/SettingsView';
import { ConnectionsView } from '../connections/ConnectionsView';
import { DialogHost } from '../dialogs/DialogHost';
import { platformTraits } from '../logic/platformTraits';
import { usePage } from '../state/pageContext';
import { Footer } from './Footer';
import { NavigationRail } from './NavigationRail';
import { Notifications } from './Notifications';
import { TitleStrip } from './TitleStrip';

export function Frame() {
  const { state } = usePage();
  const titled = platformTraits(state.snapshot?.platform).titleStrip;
  return (
    <div class={titled ? 'frame frame-titled' : 'frame'}>
      {titled && <TitleStrip />}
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
