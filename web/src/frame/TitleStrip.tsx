import { startWindowDrag, toggleWindowMaximize } from '../native/shellBridge';

/** The drawn title bar of the macOS window: the whole strip drags the window. */
export function TitleStrip() {
  const onMouseDown = (e: MouseEvent) => {
    if (e.button !== 0) return;
    // A drag swallows the second click, so the double click is read from the press itself.
    if (e.detail === 2) toggleWindowMaximize();
    else startWindowDrag();
  };
  return (
    <div class="title-strip" onMouseDown={onMouseDown}>
      <span>Quorvi VPN</span>
    </div>
  );
}
