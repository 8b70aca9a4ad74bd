// Profile records as the native side reports them.
let counter = 0;

export function profile(fields: Record<string, unknown> = {}) {
  counter += 1;
  const n = String(counter).padStart(12, '0');
  return {
    id: `00000000-0000-4000-8000-${n}`,
    name: `Profile ${counter}`,
    host: `vpn${counter}.example.net`,
    port: '1194',
    protocol: 'udp',
    requiresCredentials: false,
    requiresKeyPassword: false,
    challenge: '',
    scope: 'Default route requested',
    fingerprint: n.padStart(64, 'a'),
    createdAt: 1_700_000_000_000 + counter * 1000,
    ...fields,
  };
}
