// A stand-in for the shell's bridge, installed before the page's script runs. It keeps state
// the way the native side does (library, pending import, connection phases, preferences,
// activity log) and answers `native_command` with parsed values or plain-string rejections.
// Tests steer it through `window.__fake`.
(() => {
  const seed = window.__FAKE_SEED__ || {};
  if (seed.outside) return;

  const LOCKED = new Set([
    'connect', 'disconnect', 'chooseProfile', 'commitImport', 'cancelImport', 'renameProfile',
    'removeProfile', 'setPreferences', 'exportDiagnostics', 'showLicenses', 'checkForUpdates',
    'setUpdatePreferences',
  ]);
  const uuid = () => crypto.randomUUID().toUpperCase();
  const copy = (v) => JSON.parse(JSON.stringify(v));
  const now = () => Date.now();

  const state = {
    profiles: seed.profiles || [],
    preferences: Object.assign(
      { appearance: 'light', launchAtLogin: false, reconnect: true, showMenuBar: true },
      seed.preferences || {},
    ),
    status: Object.assign(
      {
        phase: 'disconnected', profileId: null, connectedAt: null, bytesIn: 0, bytesOut: 0,
        timestamp: now(), tunnelAddress: '', routeScope: '', message: '',
      },
      seed.status || {},
    ),
    logs: seed.logs || [],
    platform: seed.platform || 'macos',
    updates: seed.updates === undefined
      ? { available: true, canCheck: true, retryInstallation: false, automatic: true, installing: false, lastChecked: null }
      : seed.updates,
    // What the open panel "chooses", one entry per "chooseProfile": a profile file or null.
    files: seed.files || [],
    // The keyring's saved sign-ins by profile id: {username, password}.
    savedSignIns: seed.savedSignIns || {},
    pending: null,
    // Connecting turns into connected at the next snapshot unless a test holds the phase.
    autoConnect: seed.autoConnect !== false,
    // Bytes the tunnel moves between two snapshots while connected.
    traffic: seed.traffic || { in: 48000, out: 9000 },
  };

  const calls = [];
  const failures = new Map(Object.entries(seed.failures || {}));
  const holds = new Map();
  const listeners = new Map();
  const callbacks = new Map();
  let nextCallback = 1;
  let lockHeld = false;

  const log = (level, message) => state.logs.push({ timestamp: now(), level, message });
  const fail = (text) => { throw text; };
  const field = (params, key) => {
    const v = params[key];
    if (typeof v !== 'string') fail(`Missing request field: ${key}.`);
    return v;
  };
  const findProfile = (id) => state.profiles.find((p) => p.id === id);
  const stop = () => {
    state.status = Object.assign(state.status, {
      phase: 'disconnected', connectedAt: null, message: '', tunnelAddress: '',
    });
    log('info', 'VPN disconnected.');
  };

  const methods = {
    snapshot() {
      const s = state.status;
      if (s.phase === 'connecting' && state.autoConnect) {
        Object.assign(s, { phase: 'connected', connectedAt: now() - 1000, message: '', tunnelAddress: '10.8.0.6', routeScope: 'All traffic' });
        log('info', 'VPN state: connected.');
      } else if (s.phase === 'connected') {
        s.bytesIn += state.traffic.in;
        s.bytesOut += state.traffic.out;
      }
      s.timestamp = now();
      return {
        profiles: state.profiles, preferences: state.preferences, status: s, logs: state.logs,
        platform: state.platform, version: '0.1.4', engineReady: true, updates: state.updates,
      };
    },
    chooseProfile() {
      if (state.files.length === 0) return null;
      const file = state.files.shift();
      if (file === null) return null;
      const profile = Object.assign(
        {
          id: uuid(), name: 'profile', host: 'vpn.example.net', port: '1194', protocol: 'udp',
          requiresCredentials: false, requiresKeyPassword: false, challenge: '',
          scope: 'Default route requested', fingerprint: 'f'.repeat(64), createdAt: now(),
        },
        file,
      );
      const duplicate = state.profiles.find((p) => p.fingerprint === profile.fingerprint);
      state.pending = { token: uuid(), profile };
      return { token: state.pending.token, profile, duplicateId: duplicate ? duplicate.id : null };
    },
    commitImport(params) {
      const token = field(params, 'token');
      const name = field(params, 'name').trim();
      if (!state.pending || state.pending.token !== token) fail('The import is no longer available. Choose the file again.');
      if (name === '') fail('Enter a name for this connection.');
      const profile = Object.assign({}, state.pending.profile, { name });
      const index = typeof params.replaceId === 'string' ? state.profiles.findIndex((p) => p.id === params.replaceId) : -1;
      if (index >= 0) {
        profile.id = params.replaceId;
        state.profiles.splice(index, 1);
      }
      state.profiles.push(profile);
      state.pending = null;
      return profile;
    },
    cancelImport(params) {
      const token = field(params, 'token');
      if (state.pending && state.pending.token === token) state.pending = null;
      return true;
    },
    renameProfile(params) {
      const id = field(params, 'id');
      const name = field(params, 'name').trim();
      if (name === '') fail('Enter a name for this connection.');
      const profile = findProfile(id);
      if (!profile) fail('Profile not found.');
      profile.name = name;
      return true;
    },
    removeProfile(params) {
      const id = field(params, 'id');
      if (state.status.profileId === id) stop();
      state.profiles = state.profiles.filter((p) => p.id !== id);
      return true;
    },
    connect(params) {
      const id = field(params, 'profileId');
      if (!findProfile(id)) fail('Profile not found.');
      const credentials = params.credentials || {};
      if (credentials.savePassword === true) {
        state.savedSignIns[id] = { username: credentials.username || '', password: credentials.password || '' };
      }
      // Signs in with the saved password once more, then keeps only the user name.
      if (params.forgetSavedPassword === true && state.savedSignIns[id]) {
        state.savedSignIns[id] = { username: state.savedSignIns[id].username };
      }
      log('info', 'Connection setup started.');
      Object.assign(state.status, {
        phase: 'connecting', profileId: id, connectedAt: null, bytesIn: 0, bytesOut: 0,
        tunnelAddress: '', message: 'Connecting…',
      });
      log('info', 'Connection requested.');
      return true;
    },
    disconnect() {
      stop();
      return true;
    },
    setPreferences(params) {
      if (['system', 'light', 'dark'].includes(params.appearance)) state.preferences.appearance = params.appearance;
      if (['system', 'on', 'off'].includes(params.connectionAnimation)) state.preferences.connectionAnimation = params.connectionAnimation;
      if (typeof params.reconnect === 'boolean') state.preferences.reconnect = params.reconnect;
      if (typeof params.launchAtLogin === 'boolean') state.preferences.launchAtLogin = params.launchAtLogin;
      return true;
    },
    setUpdatePreferences(params) {
      if (typeof params.automatic !== 'boolean') fail('Invalid update preference.');
      state.updates.automatic = params.automatic;
      return true;
    },
    checkForUpdates() {
      state.updates.lastChecked = now();
      return true;
    },
    savedSignIn(params) {
      const saved = state.savedSignIns[field(params, 'profileId')];
      return { username: saved ? saved.username : '', passwordSaved: Boolean(saved && saved.password) };
    },
    exportDiagnostics: () => true,
    showLicenses: () => true,
  };

  async function nativeCommand({ method, params }) {
    calls.push({ method, params: copy(params) });
    if (!Object.prototype.hasOwnProperty.call(methods, method)) throw 'Unsupported application command.';
    const locked = LOCKED.has(method);
    if (locked && lockHeld) throw 'Another operation is in progress.';
    if (locked) lockHeld = true;
    try {
      if (holds.has(method)) await holds.get(method).promise;
      await new Promise((r) => setTimeout(r, 2));
      if (failures.has(method)) {
        const value = failures.get(method);
        failures.delete(method);
        throw value;
      }
      return copy(methods[method](params));
    } finally {
      if (locked) lockHeld = false;
    }
  }

  function hold(method) {
    let release;
    const promise = new Promise((r) => { release = r; });
    holds.set(method, { promise, release });
  }
  (seed.holds || []).forEach(hold);

  window.__QUORVI_INTERNALS__ = {
    invoke(cmd, args) {
      switch (cmd) {
        case 'native_command':
          return nativeCommand(args);
        case 'event_listen':
          if (!listeners.has(args.event)) listeners.set(args.event, new Set());
          listeners.get(args.event).add(args.handler);
          return Promise.resolve(args.handler);
        case 'event_unlisten':
          listeners.get(args.event)?.delete(args.handler);
          return Promise.resolve(null);
        case 'window_start_dragging':
        case 'window_toggle_maximize':
          calls.push({ method: cmd, params: args });
          return Promise.resolve(null);
        default:
          return Promise.reject(`Command ${cmd} not allowed.`);
      }
    },
    registerCallback(fn) {
      const id = nextCallback++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    runCallback(id, message) {
      callbacks.get(id)?.(message);
    },
  };

  window.__fake = {
    state,
    calls,
    /** Calls of one method, in order. */
    callsOf: (method) => calls.filter((c) => c.method === method),
    emit(event, payload) {
      for (const id of listeners.get(event) || []) window.__QUORVI_INTERNALS__.runCallback(id, { event, payload });
    },
    listenerCount: (event) => (listeners.get(event) || new Set()).size,
    /** The next call of `method` rejects with `value` (a text, or any other value). */
    failNext(method, value) {
      failures.set(method, value);
    },
    /** Calls of `method` wait until `release(method)`. */
    hold,
    release(method) {
      holds.get(method)?.release();
      holds.delete(method);
    },
    setStatus(patch) {
      Object.assign(state.status, patch);
    },
  };
})();
