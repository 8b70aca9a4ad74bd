import type { ComponentChildren } from 'preact';
import { ChevronIcon } from '../frame/icons';
import { platformTraits } from '../logic/platformTraits';
import { usePage } from '../state/pageContext';
import { sendAction } from '../state/pageOperations';
import type { PageStore } from '../state/pageState';

// Each change carries exactly one preference.
function setPreference(store: PageStore, key: string, value: unknown): void {
  void sendAction(store, 'setPreferences', { [key]: value });
}

function Row(props: { label: string; caption: ComponentChildren; children: ComponentChildren }) {
  return (
    <div class="settings-row">
      <div class="settings-text">
        <span class="settings-label">{props.label}</span>
        {props.caption}
      </div>
      <div class="settings-control">{props.children}</div>
    </div>
  );
}

function Segmented(props: {
  label: string;
  options: string[];
  value: string;
  disabled: boolean;
  onPick: (value: string) => void;
}) {
  return (
    <div class="segmented" role="group" aria-label={props.label}>
      {props.options.map((option) => (
        <button
          type="button"
          key={option}
          aria-pressed={option === props.value}
          disabled={props.disabled}
          onClick={() => props.onPick(option)}
        >
          {option[0].toUpperCase() + option.slice(1)}
        </button>
      ))}
    </div>
  );
}

/**
 * A switch that always shows the stored value: the checkbox the user flips is put back until
 * the snapshot after the request reports the new state.
 */
function Switch(props: { label: string; checked: boolean; disabled?: boolean; onToggle: (value: boolean) => void }) {
  return (
    <input
      type="checkbox"
      role="switch"
      class="switch"
      aria-label={props.label}
      checked={props.checked}
      disabled={props.disabled}
      onChange={(e) => {
        const wanted = e.currentTarget.checked;
        e.currentTarget.checked = props.checked;
        props.onToggle(wanted);
      }}
    />
  );
}

function updateButtonText(u: { installing: boolean; retryInstallation: boolean; canCheck: boolean }): string {
  if (u.installing) return 'Restarting…';
  if (u.retryInstallation) return 'Retry installation';
  if (u.canCheck) return 'Check for updates';
  return 'Update in progress…';
}

export function SettingsView() {
  const { store, state } = usePage();
  const snapshot = state.snapshot!;
  const prefs = snapshot.preferences;
  const updates = snapshot.updates;
  const traits = platformTraits(snapshot.platform);
  const busy = state.busy;
  const caption = (text: string) => <span class="settings-caption">{text}</span>;
  return (
    <section class="page settings" aria-label="Settings">
      <header class="page-head">
        <div>
          <h1>Settings</h1>
          <p class="caption">Personalize Quorvi VPN.</p>
        </div>
      </header>
      <h2 class="section-title">On this device</h2>
      <div class="settings-group">
        <Row label="Appearance" caption={caption('Choose a light, dark, or system theme.')}>
          <Segmented
            label="Appearance"
            options={['light', 'dark', 'system']}
            value={prefs.appearance}
            disabled={busy}
            onPick={(v) => setPreference(store, 'appearance', v)}
          />
        </Row>
        <Row label="Launch at login" caption={caption('Open Quorvi VPN when you sign in.')}>
          {/* Stays enabled while busy: runAction drops a change made meanwhile. */}
          <Switch label="Launch at login" checked={prefs.launchAtLogin} onToggle={(v) => setPreference(store, 'launchAtLogin', v)} />
        </Row>
        <Row
          label={`${traits.statusArea} access`}
          caption={caption('Closing the window keeps your VPN running. Choose Quit to exit.')}
        >
          <span class="fixed-value">Always on</span>
        </Row>
      </div>
      <h2 class="section-title">Connection</h2>
      <div class="settings-group">
        <Row label="Connection animation" caption={caption(`Flowing artwork when connected. System follows ${traits.reducedMotionSetting}.`)}>
          <Segmented
            label="Connection animation"
            options={['system', 'on', 'off']}
            value={prefs.connectionAnimation ?? 'system'}
            disabled={busy}
            onPick={(v) => setPreference(store, 'connectionAnimation', v)}
          />
        </Row>
        <Row label="Reconnect after interruption" caption={caption('Try again when your network returns.')}>
          <Switch
            label="Reconnect after interruption"
            checked={prefs.reconnect}
            onToggle={(v) => setPreference(store, 'reconnect', v)}
          />
        </Row>
      </div>
      {updates?.available === true && (
        <>
          <h2 class="section-title">Software updates</h2>
          <div class="settings-group">
            <Row label="Check automatically" caption={caption(traits.updateCheckCaption)}>
              <Switch
                label="Check for updates automatically"
                checked={updates.automatic === true}
                disabled={busy}
                onToggle={(v) => void sendAction(store, 'setUpdatePreferences', { automatic: v })}
              />
            </Row>
            <Row
              label="Keep Quorvi VPN up to date"
              caption={
                <>
                  {caption(traits.updateInstallCaption)}
                  {updates.lastChecked ? caption(`Last checked ${new Date(updates.lastChecked).toLocaleString()}`) : null}
                </>
              }
            >
              <button
                type="button"
                class="button"
                disabled={busy || !updates.canCheck}
                onClick={() => void sendAction(store, 'checkForUpdates')}
              >
                {updateButtonText(updates)}
              </button>
            </Row>
          </div>
        </>
      )}
      <div class="about">
        <div class="about-text">
          <span class="settings-label">Quorvi VPN</span>
          <span class="settings-caption">Version {snapshot.version}</span>
        </div>
        <button type="button" class="text-button" onClick={() => store.update({ dialog: 'privacy' })}>
          Privacy &amp; licenses <ChevronIcon size={12} />
        </button>
      </div>
    </section>
  );
}
