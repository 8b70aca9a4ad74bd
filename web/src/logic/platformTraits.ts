/** What the page shows differently on each platform the application reports in its snapshot. */
export interface PlatformTraits {
  /** The window draws its own title bar, so the page gives it a title strip to drag. */
  titleStrip: boolean;
  /** The import shortcut as the platform writes it. */
  importShortcut: string;
  /** Where a saved password is kept, as it reads after "Save password in". */
  passwordStore: string;
  /** What the platform calls the place of the application's status item. */
  statusArea: 'Menu bar' | 'System tray';
  /** Profiles can be taken over from the other maker's client installed on this platform. */
  importFromOtherClient: boolean;
  /** The system setting that the "System" connection animation follows. */
  reducedMotionSetting: string;
  /** What the privacy text says about application updates. */
  updatesPrivacy: string;
  /** The page itself offers the saved sign-in, since the platform's web view offers none. */
  offersSavedSignIn: boolean;
  /** Captions of the update settings: automatic checks, then the check button's row. */
  updateCheckCaption: string;
  updateInstallCaption: string;
}

// A platform the page does not know (the browser preview among them) reads as this.
const OTHER: PlatformTraits = {
  titleStrip: false,
  importShortcut: '⌘O',
  passwordStore: 'Windows encrypted storage',
  statusArea: 'Menu bar',
  importFromOtherClient: false,
  reducedMotionSetting: 'Reduce Motion',
  offersSavedSignIn: false,
  updatesPrivacy:
    'The website edition checks Quorvi’s server for app updates. You can turn automatic checks off in Settings. Installing an update disconnects the VPN and restarts the app.',
  updateCheckCaption: 'Check daily. You choose when to install.',
  updateInstallCaption: 'Installing an update disconnects the VPN and restarts the app.',
};

const KNOWN: Record<string, Partial<PlatformTraits>> = {
  macos: { titleStrip: true, passwordStore: 'Keychain', importFromOtherClient: true },
  // The Linux window draws its own title bar as the macOS one does.
  linux: {
    titleStrip: true,
    importShortcut: 'Ctrl+O',
    passwordStore: 'the keyring',
    statusArea: 'System tray',
    reducedMotionSetting: 'the desktop’s reduced-motion setting',
    offersSavedSignIn: true,
    // The Linux build neither contacts a server for updates nor installs any.
    updatesPrivacy:
      'This build never contacts a server for app updates and never downloads or installs one: a check only records its date. Install new versions the way you installed this one.',
    updateCheckCaption: 'A check only records its date; nothing is downloaded.',
    updateInstallCaption: 'Install new versions the way you installed this one.',
  },
  windows: { statusArea: 'System tray' },
};

export function platformTraits(platform: string | undefined): PlatformTraits {
  const known = platform !== undefined && Object.hasOwn(KNOWN, platform) ? KNOWN[platform] : {};
  return { ...OTHER, ...known };
}
