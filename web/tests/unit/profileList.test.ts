import { expect, test } from 'vitest';
import { protocolText, visibleProfiles } from '../../src/logic/profileList';
import type { VPNProfile } from '../../src/native/records';

const p = (name: string, host: string, createdAt: number) => ({ id: name, name, host, createdAt }) as VPNProfile;
const profiles = [p('beta', 'b.example.net', 2), p('Alpha', 'a.example.net', 3), p('gamma', 'office.lan', 2)];

test.each([
  ['', 'recent', ['Alpha', 'beta', 'gamma']],
  ['', 'name', ['Alpha', 'beta', 'gamma']],
  ['EXAMPLE', 'recent', ['Alpha', 'beta']],
  ['a office', 'recent', ['gamma']],
  ['zzz', 'name', []],
] as const)('search "%s" sorted by %s', (search, order, names) => {
  expect(visibleProfiles(profiles, search, order).map((x) => x.name)).toEqual(names);
});

test('newest first keeps the snapshot order between equal times', () => {
  expect(visibleProfiles([p('x', '', 1), p('y', '', 1), p('z', '', 5)], '', 'recent').map((x) => x.name)).toEqual(['z', 'x', 'y']);
});

test.each([
  ['tcp', 'TCP'],
  ['TCP-client', 'TCP'],
  ['Tcp6', 'TCP'],
  ['udp', 'UDP'],
  ['udp6', 'UDP'],
  ['', 'UDP'],
  ['xtcp', 'UDP'],
])('protocol %s is shown as %s', (protocol, text) => {
  expect(protocolText(protocol)).toBe(text);
});
