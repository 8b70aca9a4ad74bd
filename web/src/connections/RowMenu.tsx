import { useEffect, useLayoutEffect, useRef } from 'preact/hooks';
import { PencilIcon, SlidersIcon } from '../frame/icons';
import { MENU_WIDTH, clampMenuPosition } from '../logic/menuPosition';

export interface RowMenuRequest {
  profileId: string;
  name: string;
  x: number;
  y: number;
  opener: HTMLElement;
  /** The row's actions button: a press on it toggles the menu rather than counting as outside. */
  actions: HTMLElement;
}

/** The floating menu of a profile row, operated like a native menu by keyboard and pointer. */
export function RowMenu(props: {
  request: RowMenuRequest;
  onClose: () => void;
  onChoose: (item: 'rename' | 'details') => void;
}) {
  const { request, onClose, onChoose } = props;
  const menu = useRef<HTMLDivElement>(null);
  const position = clampMenuPosition(request.x, request.y, window.innerWidth, window.innerHeight);

  const items = () => Array.from(menu.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? []);
  const closeAndReturnFocus = () => {
    onClose();
    request.opener.focus();
  };

  useLayoutEffect(() => {
    items()[0]?.focus();
  }, [request]);

  useEffect(() => {
    const onPointerDown = (e: PointerEvent) => {
      const target = e.target as Node;
      if (menu.current?.contains(target) || request.actions.contains(target)) return;
      onClose();
    };
    const onAway = () => onClose();
    document.addEventListener('pointerdown', onPointerDown, true);
    window.addEventListener('resize', onAway);
    window.addEventListener('scroll', onAway, true);
    return () => {
      document.removeEventListener('pointerdown', onPointerDown, true);
      window.removeEventListener('resize', onAway);
      window.removeEventListener('scroll', onAway, true);
    };
  }, [request, onClose]);

  const onKeyDown = (e: KeyboardEvent) => {
    const list = items();
    const index = list.indexOf(document.activeElement as HTMLElement);
    const go = (i: number) => {
      e.preventDefault();
      list[(i + list.length) % list.length]?.focus();
    };
    switch (e.key) {
      case 'ArrowDown':
        return go(index + 1);
      case 'ArrowUp':
        return go(index - 1);
      case 'Home':
        return go(0);
      case 'End':
        return go(list.length - 1);
      case 'Escape':
        e.preventDefault();
        e.stopPropagation();
        return closeAndReturnFocus();
      case 'Tab':
        onClose();
        return;
    }
  };

  const choose = (item: 'rename' | 'details') => {
    closeAndReturnFocus();
    onChoose(item);
  };

  return (
    <div
      ref={menu}
      class="row-menu"
      role="menu"
      aria-label={`${request.name} actions`}
      style={{ left: `${position.left}px`, top: `${position.top}px`, width: `${MENU_WIDTH}px` }}
      onKeyDown={onKeyDown}
    >
      <button type="button" role="menuitem" tabIndex={-1} onClick={() => choose('rename')}>
        <PencilIcon /> Rename connection
      </button>
      <button type="button" role="menuitem" tabIndex={-1} onClick={() => choose('details')}>
        <SlidersIcon size={15} /> Connection details
      </button>
    </div>
  );
}
