import type { Page } from 'playwright-core';

export interface Call {
  method: string;
  params: Record<string, unknown>;
}

interface FakeApi {
  state: Record<string, unknown> & { status: Record<string, unknown>; profiles: Array<Record<string, unknown>> };
  callsOf(method: string): Call[];
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
  failNext(method: string, value: unknown): void;
  hold(method: string): void;
  release(method: string): void;
  setStatus(patch: Record<string, unknown>): void;
}

declare global {
  interface Window {
    __fake: FakeApi;
  }
}

/** Test-side handle on the fake native side inside one page. */
export function fakeOf(page: Page) {
  return {
    callsOf: (method: string) => page.evaluate((m) => window.__fake.callsOf(m), method),
    emit: (event: string, payload: unknown) =>
      page.evaluate(([e, p]) => window.__fake.emit(e as string, p), [event, payload] as const),
    listenerCount: (event: string) => page.evaluate((e) => window.__fake.listenerCount(e), event),
    failNext: (method: string, value: unknown) =>
      page.evaluate(([m, v]) => window.__fake.failNext(m as string, v), [method, value] as const),
    hold: (method: string) => page.evaluate((m) => window.__fake.hold(m), method),
    release: (method: string) => page.evaluate((m) => window.__fake.release(m), method),
    setStatus: (patch: Record<string, unknown>) => page.evaluate((p) => window.__fake.setStatus(p), patch),
    state: () => page.evaluate(() => JSON.parse(JSON.stringify(window.__fake.state)) as FakeApi['state']),
  };
}
