export const MENU_WIDTH = 196;

/** Keeps the row menu inside the window, 8 px from every edge. */
export function clampMenuPosition(x: number, y: number, viewportWidth: number, viewportHeight: number) {
  return {
    left: Math.max(8, Math.min(x, viewportWidth - 204)),
    top: Math.max(8, Math.min(y, viewportHeight - 102)),
  };
}
