import type { ComponentChildren } from 'preact';

// Small line pictures on a 24-unit grid, drawn in the current text colour.
function Icon({ size = 18, children, stroke = 1.8 }: { size?: number; children: ComponentChildren; stroke?: number }) {
  return (
    <svg
      class="icon"
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width={stroke}
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {children}
    </svg>
  );
}

type P = { size?: number };

export const ProductMark = ({ size = 29 }: P) => (
  <svg class="icon" width={size} height={size} viewBox="0 0 32 32" aria-hidden="true" focusable="false">
    <path fill="currentColor" opacity=".45" d="M16 3c5.5 3.2 8.4 8 8.4 13.3 0 3.4-1.3 6.4-3.6 8.7C17.6 22 16 18.6 16 14.8 16 11 16 7 16 3Z" />
    <path fill="currentColor" opacity=".7" d="M16 3c-5.5 3.2-8.4 8-8.4 13.3 0 3.4 1.3 6.4 3.6 8.7C14.4 22 16 18.6 16 14.8V3Z" />
    <path fill="currentColor" d="M5 14.5c4.6-.4 8.6 1.3 11 4.7 2.4-3.4 6.4-5.1 11-4.7-.8 7.1-5.4 12.5-11 12.5S5.8 21.6 5 14.5Z" />
  </svg>
);
export const ServerIcon = ({ size }: P) => (
  <Icon size={size}>
    <rect x="3.5" y="4" width="17" height="6.5" rx="2" />
    <rect x="3.5" y="13.5" width="17" height="6.5" rx="2" />
    <path d="M7.5 7.25h.01M7.5 16.75h.01M11 7.25h5M11 16.75h5" />
  </Icon>
);
export const PulseIcon = ({ size }: P) => (
  <Icon size={size}>
    <path d="M3 12h4l2.5-6 4 12 2.5-6H21" />
  </Icon>
);
export const FileUpIcon = ({ size }: P) => (
  <Icon size={size}>
    <path d="M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z" />
    <path d="M14 3v5h5M12 17v-6M9.5 13.5 12 11l2.5 2.5" />
  </Icon>
);
export const FileIcon = ({ size }: P) => (
  <Icon size={size}>
    <path d="M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z" />
    <path d="M14 3v5h5M9 13h6M9 17h4" />
  </Icon>
);
export const SlidersIcon = ({ size }: P) => (
  <Icon size={size}>
    <path d="M4 7h9M17 7h3M4 17h3M11 17h9" />
    <circle cx="15" cy="7" r="2.2" />
    <circle cx="9" cy="17" r="2.2" />
  </Icon>
);
export const HelpIcon = ({ size }: P) => (
  <Icon size={size}>
    <circle cx="12" cy="12" r="9" />
    <path d="M9.6 9.4a2.5 2.5 0 0 1 4.86.8c0 1.7-2.46 2.3-2.46 3.8M12 17h.01" />
  </Icon>
);
export const InfoIcon = ({ size = 12 }: P) => (
  <Icon size={size}>
    <circle cx="12" cy="12" r="9" />
    <path d="M12 11v5M12 8h.01" />
  </Icon>
);
export const WarningIcon = ({ size = 15 }: P) => (
  <Icon size={size}>
    <path d="M10.3 4.2 2.8 17.5A2 2 0 0 0 4.5 20.5h15a2 2 0 0 0 1.7-3L13.7 4.2a2 2 0 0 0-3.4 0Z" />
    <path d="M12 9.5v4M12 17h.01" />
  </Icon>
);
export const CheckIcon = ({ size = 15 }: P) => (
  <Icon size={size} stroke={2.1}>
    <path d="m5 12.5 4.5 4.5L19 7.5" />
  </Icon>
);
export const CloseIcon = ({ size = 15 }: P) => (
  <Icon size={size} stroke={2}>
    <path d="M6 6l12 12M18 6 6 18" />
  </Icon>
);
export const PlusIcon = ({ size = 16 }: P) => (
  <Icon size={size} stroke={2}>
    <path d="M12 5v14M5 12h14" />
  </Icon>
);
export const PowerIcon = ({ size = 30 }: P) => (
  <Icon size={size} stroke={2.2}>
    <path d="M12 3v8.5" />
    <path d="M6.6 6.8a7.5 7.5 0 1 0 10.8 0" />
  </Icon>
);
export const ArrowDownIcon = ({ size = 13 }: P) => (
  <Icon size={size} stroke={2}>
    <path d="M12 5v14M6 13l6 6 6-6" />
  </Icon>
);
export const ArrowUpIcon = ({ size = 13 }: P) => (
  <Icon size={size} stroke={2}>
    <path d="M12 19V5M6 11l6-6 6 6" />
  </Icon>
);
export const ClockIcon = ({ size = 13 }: P) => (
  <Icon size={size}>
    <circle cx="12" cy="12" r="8.5" />
    <path d="M12 7.5V12l3 2" />
  </Icon>
);
export const DotsIcon = ({ size = 16 }: P) => (
  <Icon size={size} stroke={2.6}>
    <path d="M6 12h.01M12 12h.01M18 12h.01" />
  </Icon>
);
export const PencilIcon = ({ size = 15 }: P) => (
  <Icon size={size}>
    <path d="M4 20h4L19 9a2.8 2.8 0 0 0-4-4L4 16z" />
    <path d="m13.5 6.5 4 4" />
  </Icon>
);
export const ChevronIcon = ({ size = 13 }: P) => (
  <Icon size={size} stroke={2}>
    <path d="m9 6 6 6-6 6" />
  </Icon>
);
export const LockIcon = ({ size = 12 }: P) => (
  <Icon size={size}>
    <rect x="5" y="10.5" width="14" height="10" rx="2.5" />
    <path d="M8 10.5V8a4 4 0 0 1 8 0v2.5" />
  </Icon>
);
export const FolderIcon = ({ size = 15 }: P) => (
  <Icon size={size}>
    <path d="M3.5 7.5A2 2 0 0 1 5.5 5.5h4l2 2.5h7a2 2 0 0 1 2 2v7.5a2 2 0 0 1-2 2h-13a2 2 0 0 1-2-2z" />
  </Icon>
);
export const SyncIcon = ({ size = 17 }: P) => (
  <Icon size={size}>
    <path d="M19.5 9A8 8 0 0 0 5 7.5M4.5 15A8 8 0 0 0 19 16.5" />
    <path d="M5 3.5v4h4M19 20.5v-4h-4" />
  </Icon>
);
export const TrashIcon = ({ size = 14 }: P) => (
  <Icon size={size}>
    <path d="M4.5 7h15M10 11v6M14 11v6M6.5 7l1 12a2 2 0 0 0 2 1.8h5a2 2 0 0 0 2-1.8l1-12M9.5 7V4.5h5V7" />
  </Icon>
);
export const ShieldCheckIcon = ({ size = 11 }: P) => (
  <Icon size={size} stroke={2}>
    <path d="M12 3 5 6v5.5c0 4.5 3 8 7 9.5 4-1.5 7-5 7-9.5V6z" />
    <path d="m9 12 2.2 2.2L15.5 10" />
  </Icon>
);
export const GlobeIcon = ({ size = 11 }: P) => (
  <Icon size={size} stroke={2}>
    <circle cx="12" cy="12" r="9" />
    <path d="M3 12h18M12 3c2.5 2.6 3.8 5.6 3.8 9s-1.3 6.4-3.8 9c-2.5-2.6-3.8-5.6-3.8-9S9.5 5.6 12 3Z" />
  </Icon>
);
export const NetworkIcon = ({ size = 30 }: P) => (
  <Icon size={size} stroke={1.6}>
    <rect x="9" y="3" width="6" height="5" rx="1.2" />
    <rect x="3" y="16" width="6" height="5" rx="1.2" />
    <rect x="15" y="16" width="6" height="5" rx="1.2" />
    <path d="M12 8v4M6 16v-2.5h12V16" />
  </Icon>
);
export const SortIcon = ({ size = 15 }: P) => (
  <Icon size={size}>
    <path d="M7 4v16M4 7l3-3 3 3M17 20V4M14 17l3 3 3-3" />
  </Icon>
);
export const SearchIcon = ({ size = 14 }: P) => (
  <Icon size={size}>
    <circle cx="11" cy="11" r="6.5" />
    <path d="m16 16 4 4" />
  </Icon>
);
