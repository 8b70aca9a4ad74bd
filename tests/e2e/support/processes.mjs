// The processes of a measured run: memory of a process with all it started (the web processes
// of the application), and a stand-in for node:test's context outside a test.
import { readFileSync, readdirSync } from 'node:fs';

function tree(pid) {
  const children = readdirSync(`/proc/${pid}/task`).flatMap((task) =>
    readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').split(' ').filter(Boolean).map(Number),
  );
  return [pid, ...children.flatMap(tree)];
}

// Resident and proportional memory (KiB) of a process with all it started, and of its web
// processes alone.
export function memoryKiB(pid) {
  const sum = { rss: 0, pss: 0, webRss: 0 };
  for (const p of tree(pid)) {
    try {
      const rollup = readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      const rss = Number(/^Rss:\s+(\d+)/m.exec(rollup)[1]);
      sum.rss += rss;
      sum.pss += Number(/^Pss:\s+(\d+)/m.exec(rollup)[1]);
      if (readFileSync(`/proc/${p}/comm`, 'utf8').startsWith('WebKitWebProces')) sum.webRss += rss;
    } catch {
      // The process ended while it was read.
    }
  }
  return sum;
}

export const rssKiB = (pid) => memoryKiB(pid).rss;

// A stand-in for node:test's context: the clean-ups run when the start is measured.
export function context() {
  const after = [];
  return { after: (fn) => after.push(fn), end: async () => { for (const fn of after.reverse()) await fn(); } };
}

