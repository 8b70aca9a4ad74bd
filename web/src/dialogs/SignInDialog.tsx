import type { ConnectCredentials } from '../native/records';
import { platformTraits } from '../logic/platformTraits';
import { usePage } from '../state/pageContext';
import { sendConnect, signInRequest } from '../state/connectFlow';
import { CancelButton, DialogActions, DialogFrame } from './DialogFrame';

export function SignInDialog() {
  const { store, state, derived } = usePage();
  const p = derived.selected;
  if (!p) return null;
  const fields = state.credentialFields;
  const set = (change: Partial<ConnectCredentials>) =>
    store.update((s) => ({ credentialFields: { ...s.credentialFields, ...change } }));
  const traits = platformTraits(state.snapshot?.platform);
  // Where the page itself knows whether a password is saved, an empty one with none saved would
  // only be sent to the server as it is.
  const passwordMissing = traits.offersSavedSignIn && fields.password === '' && !state.passwordSaved;
  const blocked = state.busy || (p.requiresCredentials && (fields.username.trim() === '' || passwordMissing));
  const onSubmit = (e: Event) => {
    e.preventDefault();
    if (blocked) return;
    const request = signInRequest(state.credentialFields, state.passwordSaved);
    void sendConnect(store, p, request.credentials, state.switchRequested, request.forgetSavedPassword);
  };
  // The first field shown takes the focus when the dialog opens.
  const firstField = p.requiresCredentials ? 'username' : p.requiresKeyPassword ? 'key' : 'response';
  const autofocus = (field: string) => (field === firstField ? '' : undefined);
  return (
    <DialogFrame title={`Sign in to ${p.name}`}>
      <form onSubmit={onSubmit}>
        <p class="description">Credentials are sent only to your VPN server.</p>
        {p.requiresCredentials && (
          <>
            <label class="field">
              <span class="field-label">Username</span>
              <input
                class="input"
                type="text"
                name="username"
                autoComplete="username"
                spellcheck={false}
                data-autofocus={autofocus('username')}
                value={fields.username}
                onInput={(e) => set({ username: e.currentTarget.value })}
              />
            </label>
            <label class="field">
              <span class="field-label">Password</span>
              <input
                class="input"
                type="password"
                name="password"
                autoComplete="current-password"
                placeholder={state.passwordSaved ? 'Saved password' : undefined}
                value={fields.password}
                onInput={(e) => set({ password: e.currentTarget.value })}
              />
            </label>
            <label class="checkbox">
              <input
                type="checkbox"
                checked={fields.savePassword}
                onChange={(e) => set({ savePassword: e.currentTarget.checked })}
              />
              <span>Save password in {traits.passwordStore}</span>
            </label>
          </>
        )}
        {p.requiresKeyPassword && (
          <label class="field">
            <span class="field-label">Private key password</span>
            <input
              class="input"
              type="password"
              autoComplete="off"
              data-autofocus={autofocus('key')}
              value={fields.privateKeyPassword}
              onInput={(e) => set({ privateKeyPassword: e.currentTarget.value })}
            />
          </label>
        )}
        {p.challenge !== '' && (
          <label class="field">
            <span class="field-label">{p.challenge}</span>
            <input
              class="input"
              type="text"
              autoComplete="one-time-code"
              spellcheck={false}
              data-autofocus={autofocus('response')}
              value={fields.response}
              onInput={(e) => set({ response: e.currentTarget.value })}
            />
          </label>
        )}
        <DialogActions>
          <CancelButton />
          <button type="submit" class="button primary" disabled={blocked}>
            Connect
          </button>
        </DialogActions>
      </form>
    </DialogFrame>
  );
}
