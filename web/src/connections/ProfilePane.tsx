import { useCallback, useState } from 'preact/hooks';
import { ChevronIcon, LockIcon, PlusIcon, SearchIcon, SortIcon } from '../frame/icons';
import { protocolText, visibleProfiles } from '../logic/profileList';
import { usePage } from '../state/pageContext';
import { openForProfile } from '../state/profileActions';
import { ProfileRow } from './ProfileRow';
import { RowMenu } from './RowMenu';
import type { RowMenuRequest } from './RowMenu';

const SEARCH_THRESHOLD = 5;

function Inspector() {
  const { store, derived } = usePage();
  const { selected: p, status, shownConnected } = derived;
  if (!p) return null;
  const facts: Array<[string, string]> = [
    ['Server', p.host],
    ['Protocol', `OpenVPN · ${protocolText(p.protocol)} · ${p.port}`],
    ['Network access', shownConnected ? status?.routeScope || 'Server configured' : p.scope],
    ['Tunnel address', shownConnected ? status?.tunnelAddress || 'Assigning…' : 'Not connected'],
  ];
  return (
    <section class="inspector" aria-label="Connection details">
      <div class="inspector-head">
        <h3>Connection details</h3>
        <button type="button" class="text-button" onClick={() => openForProfile(store, p, 'rename')}>
          Rename <ChevronIcon size={12} />
        </button>
      </div>
      <dl class="inspector-facts">
        {facts.map(([label, value]) => (
          <div class="fact" key={label}>
            <dt>{label}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
      <p class="note">
        <LockIcon /> Your profile and keys stay on this device.
      </p>
    </section>
  );
}

export function ProfilePane() {
  const { store, state, derived } = usePage();
  const [menu, setMenu] = useState<RowMenuRequest | null>(null);
  const closeMenu = useCallback(() => setMenu(null), []);
  const profiles = derived.profiles;
  const rows = visibleProfiles(profiles, state.searchText, state.sortOrder);
  const status = derived.status;
  const sortWord = state.sortOrder === 'name' ? 'name' : 'recently added';
  return (
    <section class="profile-pane" aria-label="Your connections">
      <div class="pane-head">
        <h2>
          Your connections <span class="count">{profiles.length}</span>
        </h2>
        <div class="pane-tools">
          {profiles.length > 1 && (
            <button
              type="button"
              class="icon-button"
              aria-label={`Sort profiles: ${sortWord}`}
              title={`Sort: ${sortWord}`}
              onClick={() => store.update({ sortOrder: state.sortOrder === 'name' ? 'recent' : 'name' })}
            >
              <SortIcon />
            </button>
          )}
          <button
            type="button"
            class="icon-button"
            aria-label="Add connection"
            title="Import a connection"
            onClick={() => store.update({ dialog: 'import' })}
          >
            <PlusIcon />
          </button>
        </div>
      </div>
      {profiles.length > SEARCH_THRESHOLD && (
        <label class="search">
          <SearchIcon />
          <input
            type="search"
            aria-label="Search profiles"
            placeholder="Find a connection"
            value={state.searchText}
            onInput={(e) => store.update({ searchText: e.currentTarget.value })}
          />
        </label>
      )}
      <ul class="profile-list">
        {rows.map((p) => (
          <ProfileRow
            key={p.id}
            profile={p}
            selected={p.id === state.selectedProfileId}
            connected={status?.profileId === p.id && status.phase === 'connected'}
            menuOpen={menu?.profileId === p.id}
            onSelect={() => store.update({ selectedProfileId: p.id, successText: '' })}
            onMenu={(x, y, opener, actions) => setMenu({ profileId: p.id, name: p.name, x, y, opener, actions })}
            onCloseMenu={closeMenu}
          />
        ))}
      </ul>
      {menu && (
        <RowMenu
          request={menu}
          onClose={closeMenu}
          onChoose={(item) => {
            const profile = profiles.find((p) => p.id === menu.profileId);
            if (profile) openForProfile(store, profile, item);
          }}
        />
      )}
      <Inspector />
    </section>
  );
}
