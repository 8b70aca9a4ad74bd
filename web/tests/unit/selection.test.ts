import { expect, test } from 'vitest';
import { selectProfileId } from '../../src/logic/selection';
import { browserSnapshot } from '../../src/native/browserSnapshot';
import type { Snapshot, VPNProfile } from '../../src/native/records';

function snapshot(ids: string[], statusId: string | null): Snapshot {
  const base = browserSnapshot(0);
  return {
    ...base,
    profiles: ids.map((id) => ({ id }) as VPNProfile),
    status: { ...base.status, profileId: statusId },
  };
}

test.each([
  ['keeps a selection that still exists', 'B', ['A', 'B', 'C'], 'C', 'B'],
  ['falls back to the connection profile', 'X', ['A', 'B', 'C'], 'C', 'C'],
  ['then to the first profile', 'X', ['A', 'B'], 'Z', 'A'],
  ['takes the first when nothing was selected', null, ['A', 'B'], null, 'A'],
  ['is null without profiles', 'A', [], 'A', null],
])('the selection rule %s', (_, current, ids, statusId, expected) => {
  expect(selectProfileId(current, snapshot(ids, statusId))).toBe(expected);
});
