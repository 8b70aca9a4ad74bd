// Waiting for a condition instead of for a fixed time.

// Only a bound: a wait ends as soon as its condition holds. A busy machine can take several
// seconds to show a native panel or the page's answer to it, so the bound leaves ample room.
export const FIND_WAIT_MS = 30_000;

// Polls `probe` until it gives a truthy value, which is returned; throws after `ms` naming `what`.
export async function waitFor(probe, what, ms = FIND_WAIT_MS) {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
      last = value;
    } catch (error) {
      last = error.message;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
    await new Promise((r) => setTimeout(r, 50));
  }
}
