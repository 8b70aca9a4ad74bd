import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { Harness } from './support/browser';
import { fakeOf } from './support/fake';
import { profile } from './support/profiles';

const harness = new Harness();
beforeAll(() => harness.start());
afterAll(() => harness.stop());

const EMPTY_CREDENTIALS = { username: '', password: '', response: '', privateKeyPassword: '', savePassword: false };
const power = (page: Page) => page.locator('button.power');
const select = (page: Page, name: string) =>
  page.getByRole('group', { name: `${name} connection` }).locator('.row-select').click();

describe('connect flow', () => {
  test('a profile without credential needs connects at once, then shows rates, timer and details', async () => {
    const office = profile({ name: 'Office' });
    const { page, context } = await harness.open({ seed: { profiles: [office], traffic: { in: 2000, out: 1000 } } });
    const fake = fakeOf(page);
    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    await expect.poll(() => fake.callsOf('connect')).toHaveLength(1);
    expect((await fake.callsOf('connect'))[0].params).toEqual({
      profileId: office.id,
      credentials: EMPTY_CREDENTIALS,
      switchConnection: false,
    });
    await expect.poll(() => page.getByRole('button', { name: 'Disconnect' }).count()).toBe(1);
    await expect.poll(() => page.locator('.rate-value').first().textContent(), { timeout: 5000 }).toMatch(/^[12](\.\d)? KB\/s$/);
    expect(await page.getByText('10.8.0.6').isVisible()).toBe(true);
    expect(await page.locator('footer').textContent()).toContain('Connected to Office');
    expect(await page.getByRole('img', { name: 'Upload and download rates over the last 60 seconds' }).count()).toBe(1);
    await expect.poll(() => page.locator('.timer').textContent(), { timeout: 4000 }).not.toBe('00:00:00');
    await context.close();
  });

  test('sign-in sends the typed credentials and empties the fields', async () => {
    const lab = profile({ name: 'Lab', requiresCredentials: true, requiresKeyPassword: true });
    const { page, context } = await harness.open({ seed: { profiles: [lab] } });
    const fake = fakeOf(page);
    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Sign in to Lab' });
    const connect = dialog.getByRole('button', { name: 'Connect' });
    expect(await connect.isDisabled()).toBe(true);
    expect(await dialog.getByText('Save password in Keychain').isVisible()).toBe(true);
    await dialog.getByLabel('Username').fill('ada');
    await dialog.getByLabel('Password', { exact: true }).fill('');
    await dialog.getByLabel('Private key password').fill('k3y');
    await dialog.getByLabel('Save password in Keychain').check();
    expect(await connect.isEnabled()).toBe(true);
    await connect.click();
    await expect.poll(() => fake.callsOf('connect')).toHaveLength(1);
    expect((await fake.callsOf('connect'))[0].params).toEqual({
      profileId: lab.id,
      credentials: { username: 'ada', password: '', response: '', privateKeyPassword: 'k3y', savePassword: true },
      switchConnection: false,
    });
    expect(await page.getByRole('dialog').count()).toBe(0);
    // Nothing typed survives in the page.
    await page.getByRole('button', { name: 'Disconnect' }).click();
    await expect.poll(() => page.getByRole('button', { name: 'Connect', exact: true }).count()).toBe(1);
    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    expect(await page.getByRole('dialog').getByLabel('Username').inputValue()).toBe('');
    await context.close();
  });

  test('a challenge-only profile asks one question and allows an empty answer', async () => {
    const otp = profile({ name: 'OTP', challenge: 'Enter your authenticator code' });
    const { page, context } = await harness.open({ seed: { profiles: [otp], platform: 'windows' } });
    const fake = fakeOf(page);
    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Sign in to OTP' });
    expect(await dialog.locator('input').count()).toBe(1);
    expect(await dialog.getByLabel('Enter your authenticator code').isVisible()).toBe(true);
    expect(await dialog.getByRole('button', { name: 'Connect' }).isEnabled()).toBe(true);
    await dialog.getByLabel('Enter your authenticator code').fill('123456');
    await page.keyboard.press('Enter');
    await expect.poll(() => fake.callsOf('connect')).toHaveLength(1);
    expect((await fake.callsOf('connect'))[0].params.credentials).toEqual({ ...EMPTY_CREDENTIALS, response: '123456' });
    await context.close();
  });

  test('switching asks first, then signs in with the switch request; cancelling forgets it', async () => {
    const home = profile({ name: 'Home' });
    const work = profile({ name: 'Work', requiresCredentials: true });
    const { page, context } = await harness.open({
      seed: { profiles: [home, work], status: { phase: 'connected', profileId: home.id, connectedAt: Date.now() } },
    });
    const fake = fakeOf(page);
    await select(page, 'Work');
    expect(await page.locator('.chip').first().textContent()).toBe('Not connected');
    expect(await page.locator('footer').textContent()).toContain('Connected to Home');
    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    const ask = page.getByRole('dialog', { name: 'Switch to Work?' });
    expect(await ask.textContent()).toContain('This disconnects Home before starting the new connection.');
    await ask.getByRole('button', { name: 'Switch connection' }).click();
    const signIn = page.getByRole('dialog', { name: 'Sign in to Work' });
    await signIn.getByRole('button', { name: 'Cancel' }).click();
    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    await page.getByRole('dialog', { name: 'Switch to Work?' }).getByRole('button', { name: 'Switch connection' }).click();
    await signIn.getByLabel('Username').fill('grace');
    await signIn.getByRole('button', { name: 'Connect' }).click();
    await expect.poll(() => fake.callsOf('connect')).toHaveLength(1);
    expect((await fake.callsOf('connect'))[0].params).toMatchObject({ profileId: work.id, switchConnection: true });
    await context.close();
  });

  test('a failed or disconnected other profile is not switched from', async () => {
    const home = profile({ name: 'Home' });
    const work = profile({ name: 'Work' });
    const { page, context } = await harness.open({
      seed: { profiles: [home, work], status: { phase: 'error', profileId: home.id, message: 'The server refused.' } },
    });
    await select(page, 'Work');
    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    await expect.poll(() => fakeOf(page).callsOf('connect')).toHaveLength(1);
    expect((await fakeOf(page).callsOf('connect'))[0].params.switchConnection).toBe(false);
    await context.close();
  });

  test('disconnecting and cancelling use the power control; "disconnecting" waits', async () => {
    const office = profile({ name: 'Office' });
    const { page, context } = await harness.open({
      seed: { profiles: [office], autoConnect: false, status: { phase: 'connecting', profileId: office.id, message: 'Connecting…' } },
    });
    const fake = fakeOf(page);
    expect(await page.getByText('Connecting…').isVisible()).toBe(true);
    await fake.setStatus({ phase: 'disconnecting', message: '' });
    await expect.poll(() => power(page).textContent()).toBe('Please wait');
    expect(await power(page).isDisabled()).toBe(true);
    expect(await power(page).getAttribute('aria-label')).toBe('Cancel');
    await fake.setStatus({ phase: 'connecting' });
    await page.getByRole('button', { name: 'Cancel' }).click();
    await expect.poll(() => fake.callsOf('disconnect')).toHaveLength(1);
    await expect.poll(() => page.getByRole('button', { name: 'Connect', exact: true }).count()).toBe(1);
    await context.close();
  });

  test('a refused connect shows the native text in the error banner', async () => {
    const office = profile({ name: 'Office' });
    const { page, context } = await harness.open({ seed: { profiles: [office] } });
    await fakeOf(page).failNext('connect', 'A connection change is already in progress.');
    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    await expect.poll(() => page.getByRole('alert').textContent()).toBe('A connection change is already in progress.');
    await page.getByRole('button', { name: 'Dismiss error' }).click();
    expect(await page.getByRole('alert').count()).toBe(0);
    await context.close();
  });

  test('on Linux the sign-in offers the saved user name and password, which can be kept, replaced or forgotten once used', async () => {
    const lab = profile({ name: 'Lab', requiresCredentials: true });
    const { page, context } = await harness.open({
      seed: { platform: 'linux', profiles: [lab], autoConnect: false, savedSignIns: { [lab.id]: { username: 'ann', password: 's3cret' } } },
    });
    const fake = fakeOf(page);
    const signIn = page.getByRole('dialog', { name: 'Sign in to Lab' });
    const password = signIn.getByLabel('Password', { exact: true });
    const save = signIn.getByRole('checkbox');
    const connectWith = async (fill: () => Promise<unknown>) => {
      await page.getByRole('button', { name: 'Connect', exact: true }).click();
      await expect.poll(() => signIn.getByLabel('Username').inputValue()).toBe('ann');
      await fill();
      const before = (await fake.callsOf('connect')).length;
      await signIn.getByRole('button', { name: 'Connect' }).click();
      await expect.poll(() => fake.callsOf('connect')).toHaveLength(before + 1);
      await page.getByRole('button', { name: 'Cancel', exact: true }).click();
      await page.getByRole('button', { name: 'Connect', exact: true }).waitFor();
      return (await fake.callsOf('connect'))[before].params.credentials;
    };

    // Kept: the field stays empty, the box ticked, and the saved password is not written over.
    const kept = await connectWith(async () => {
      expect(await password.getAttribute('placeholder')).toBe('Saved password');
      expect(await password.inputValue()).toBe('');
      expect(await save.isChecked()).toBe(true);
    });
    expect(kept).toEqual({ ...EMPTY_CREDENTIALS, username: 'ann' });
    expect((await fake.state()).savedSignIns).toEqual({ [lab.id]: { username: 'ann', password: 's3cret' } });

    // Replaced: a typed password with the box ticked is saved.
    const replaced = await connectWith(() => password.fill('n3w'));
    expect(replaced).toEqual({ ...EMPTY_CREDENTIALS, username: 'ann', password: 'n3w', savePassword: true });

    // Forgotten: unticking the box signs in with the saved password once more (the native side
    // completes the empty field) and asks the native side to keep only the user name.
    const forgotten = await connectWith(() => save.uncheck());
    expect(forgotten).toEqual({ ...EMPTY_CREDENTIALS, username: 'ann' });
    expect((await fake.callsOf('connect')).map((c) => c.params.forgetSavedPassword)).toEqual([undefined, undefined, true]);
    expect((await fake.state()).savedSignIns).toEqual({ [lab.id]: { username: 'ann' } });

    // With no password saved, Connect waits for one: an empty password would reach the server.
    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    await expect.poll(() => signIn.getByLabel('Username').inputValue()).toBe('ann');
    expect(await password.getAttribute('placeholder')).toBeNull();
    expect(await save.isChecked()).toBe(false);
    const submit = signIn.getByRole('button', { name: 'Connect' });
    expect(await submit.isDisabled()).toBe(true);
    await password.fill('n3w');
    expect(await submit.isEnabled()).toBe(true);
    await context.close();
  });

  test('where the system offers saved sign-ins, the page asks for none', async () => {
    const lab = profile({ name: 'Lab', requiresCredentials: true });
    const { page, context } = await harness.open({
      seed: { platform: 'macos', profiles: [lab], savedSignIns: { [lab.id]: { username: 'ann', password: 's3cret' } } },
    });
    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    await page.getByRole('dialog', { name: 'Sign in to Lab' }).waitFor();
    expect(await fakeOf(page).callsOf('savedSignIn')).toEqual([]);
    expect(await page.getByLabel('Username').inputValue()).toBe('');
    await context.close();
  });
});
