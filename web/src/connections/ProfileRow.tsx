import { CheckIcon, DotsIcon, ServerIcon } from '../frame/icons';
import { protocolText } from '../logic/profileList';
import type { VPNProfile } from '../native/records';
import { MENU_WIDTH } from '../logic/menuPosition';
import { useRef } from 'preact/hooks';

export function ProfileRow(props: {
  profile: VPNProfile;
  selected: boolean;
  connected: boolean;
  menuOpen: boolean;
  onSelect: () => void;
  onMenu: (x: number, y: number, opener: HTMLElement, actions: HTMLElement) => void;
  onCloseMenu: () => void;
}) {
  const { profile: p, selected, connected } = props;
  const select = useRef<HTMLButtonElement>(null);
  const actions = useRef<HTMLButtonElement>(null);
  const openFromButton = () => {
    const button = actions.current!;
    if (props.menuOpen) return props.onCloseMenu();
    const box = button.getBoundingClientRect();
    props.onMenu(box.right - MENU_WIDTH, box.bottom + 6, button, button);
  };
  const onContextMenu = (e: MouseEvent) => {
    e.preventDefault();
    props.onMenu(e.clientX, e.clientY, select.current!, actions.current!);
  };
  const onSelectKey = (e: KeyboardEvent) => {
    if (e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey)) {
      e.preventDefault();
      const box = select.current!.getBoundingClientRect();
      props.onMenu(box.left + 24, box.bottom, select.current!, actions.current!);
    }
  };
  const classes = ['profile-row', selected && 'selected', connected && 'connected'].filter(Boolean).join(' ');
  return (
    <li class={classes} role="group" aria-label={`${p.name} connection`} onContextMenu={onContextMenu}>
      <button ref={select} type="button" class="row-select" aria-pressed={selected} onClick={props.onSelect} onKeyDown={onSelectKey}>
        <span class="row-icon">
          <ServerIcon size={17} />
        </span>
        <span class="row-text">
          <span class="row-name">{p.name}</span>
          {connected ? (
            <span class="row-sub row-connected">
              <span class="pulse-dot" />
              Connected
            </span>
          ) : (
            <span class="row-sub row-host">{p.host}</span>
          )}
        </span>
        <span class="row-protocol">{protocolText(p.protocol)}</span>
        {selected && (
          <span class="row-badge">
            <CheckIcon size={11} />
          </span>
        )}
      </button>
      <button
        type="button"
        ref={actions}
        class="icon-button row-actions"
        aria-label="Connection actions"
        // The web view's tooltip would stand over the menu this button opened.
        title={props.menuOpen ? undefined : `Actions for ${p.name}`}
        aria-haspopup="menu"
        aria-expanded={props.menuOpen}
        onClick={openFromButton}
      >
        <DotsIcon />
      </button>
    </li>
  );
}
