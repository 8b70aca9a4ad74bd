import type { ConnectCredentials, ImportReview, Snapshot } from '../native/records';
import { emptyCredentials } from '../native/records';
import type { SortOrder } from '../logic/profileList';
import type { LastCounter, RateSample } from '../logic/rateHistory';

export type View = 'connections' | 'diagnostics' | 'settings';
export type Dialog =
  | 'import'
  | 'review'
  | 'credentials'
  | 'switch'
  | 'rename'
  | 'details'
  | 'remove'
  | 'privacy';

/** The page's one state record; views read it and change it only through the page operations. */
export interface PageState {
  snapshot: Snapshot | undefined;
  selectedProfileId: string | null;
  view: View;
  dialog: Dialog | null;
  errorText: string;
  busy: boolean;
  successText: string;
  review: ImportReview | undefined;
  nameField: string;
  credentialFields: ConnectCredentials;
  /** The chooser's failure as the import dialog shows it; closing that dialog takes it away. */
  importFailure: string;
  /** The keyring holds a password for the sign-in dialog's profile (the password stays there). */
  passwordSaved: boolean;
  samples: RateSample[];
  switchRequested: boolean;
  searchText: string;
  sortOrder: SortOrder;
  pendingConnectId: string | null;
  dialogGeneration: number;
  lastCounter: LastCounter | undefined;
}

export function initialPageState(): PageState {
  return {
    snapshot: undefined,
    selectedProfileId: null,
    view: 'connections',
    dialog: null,
    errorText: '',
    busy: false,
    successText: '',
    review: undefined,
    nameField: '',
    credentialFields: emptyCredentials(),
    importFailure: '',
    passwordSaved: false,
    samples: [],
    switchRequested: false,
    searchText: '',
    sortOrder: 'recent',
    pendingConnectId: null,
    dialogGeneration: 0,
    lastCounter: undefined,
  };
}

type Listener = () => void;

/**
 * Holds the `PageState` outside the component tree so that asynchronous operations always read
 * the current record (the action guard must see `busy` set by a click in the same moment).
 */
export class PageStore {
  private current: PageState = initialPageState();
  private readonly listeners = new Set<Listener>();

  get state(): PageState {
    return this.current;
  }

  update(change: Partial<PageState> | ((state: PageState) => Partial<PageState>)): void {
    const patch = typeof change === 'function' ? change(this.current) : change;
    this.current = { ...this.current, ...patch };
    for (const listener of this.listeners) listener();
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
}
