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
}

// A platform the page does not know (the browser preview among them) reads as this.
const OTHER: PlatformTraits = {
  titleStrip: false,
  importShortcut: '⌘O',
  passwordStore: 'Windows encrypted storage',
  statusArea: 'Menu bar',
  importFromOtherClient: false,
};

const KNOWN: Record<string, Partial<PlatformTraits>> = {
  macos: { titleStrip: true, passwordStore: 'Keychain', importFromOtherClient: true },
  // The Linux window draws its own title bar as the macOS one does.
  linux: { titleStrip: true, importShortcut: 'Ctrl+O', passwordStore: 'the keyring', statusArea: 'System tray' },
  windows: { statusArea: 'System tray' },
};

export function platformTraits(platform: string | undefined): PlatformTraits {
  const known = platform !== undefined && Object.hasOwn(KNOWN, platform) ? KNOWN[platform] : {};
  return { ...OTHER, ...known };
}
