// The processes of a measured run: resident memory of a process with all it started (the web
// processes of the application), and a stand-in for node:test's context outside a test.
import { readFileSync, readdirSync } from 'node:fs';

function tree(pid) {
  const children = readdirSync(`/proc/${pid}/task`).flatMap((task) =>
    readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').split(' ').filter(Boolean).map(Number),
  );
  return [pid, ...children.flatMap(tree)];
}

export function rssKiB(pid) {
  return tree(pid).reduce((sum, p) => {
    try {
      return sum + Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${p}/status`, 'utf8'))[1]);
    } catch {
      return sum;
    }
  }, 0);
}

// A stand-in for node:test's context: the clean-ups run when the start is measured.
export function context() {
  const after = [];
  return { after: (fn) => after.push(fn), end: async () => { for (const fn of after.reverse()) await fn(); } };
}

