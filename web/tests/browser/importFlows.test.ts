import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { Harness } from './support/browser';
import { fakeOf } from './support/fake';
import { profile } from './support/profiles';

const harness = new Harness();
beforeAll(() => harness.start());
afterAll(() => harness.stop());

const FILE = { name: 'office-vpn', host: 'gw.office.example', port: '443', protocol: 'tcp', fingerprint: 'c'.repeat(64) };

describe('import', () => {
  test('choose, review and add a profile', async () => {
    const { page, context } = await harness.open({ seed: { files: [FILE] } });
    const fake = fakeOf(page);
    await page.getByRole('button', { name: 'Import profile' }).click();
    const dialog = page.getByRole('dialog', { name: 'Import a VPN profile' });
    await dialog.getByRole('button', { name: 'Choose .ovpn file' }).click();

    const review = page.getByRole('dialog', { name: 'Review your profile' });
    await expect.poll(() => review.isVisible()).toBe(true);
    expect(await review.getByText('TCP · 443').isVisible()).toBe(true);
    expect(await review.getByText('Certificate').isVisible()).toBe(true);
    const name = review.getByLabel('Profile name');
    expect(await name.inputValue()).toBe('office-vpn');
    await name.fill('  Office  ');
    await review.getByRole('button', { name: 'Add profile' }).click();

    await expect.poll(() => page.getByRole('status').filter({ hasText: 'Profile added.' }).count()).toBe(1);
    expect(await page.getByRole('dialog').count()).toBe(0);
    const [commit] = await fake.callsOf('commitImport');
    expect(commit.params).toMatchObject({ name: '  Office  ', replaceId: null });
    expect(await fake.callsOf('cancelImport')).toEqual([]);
    expect(await fake.callsOf('chooseProfile')).toEqual([{ method: 'chooseProfile', params: { source: 'file' } }]);
    await expect.poll(() => page.getByRole('group', { name: 'Office connection' }).count()).toBe(1);
    expect(await page.getByRole('group', { name: 'Office connection' }).getByRole('button', { pressed: true }).count()).toBe(1);
    await context.close();
  });

  test('a duplicate review replaces the stored profile', async () => {
    const stored = profile({ name: 'Office', fingerprint: FILE.fingerprint });
    const { page, context } = await harness.open({ seed: { profiles: [stored, profile()], files: [FILE] } });
    const fake = fakeOf(page);
    await page.keyboard.press('Control+o');
    await page.getByRole('dialog', { name: 'Import a VPN profile' }).getByRole('button', { name: 'Choose .ovpn file' }).click();
    const review = page.getByRole('dialog', { name: 'Profile already imported' });
    // It says which profile it replaces.
    expect(await review.locator('.description').textContent()).toBe(
      'Replace the saved copy of Office with this profile, or cancel to keep it.',
    );
    await review.getByRole('button', { name: 'Replace profile' }).click();
    await expect.poll(() => fake.callsOf('commitImport')).toHaveLength(1);
    expect((await fake.callsOf('commitImport'))[0].params.replaceId).toBe(stored.id);
    await expect.poll(() => page.getByText('Profile added. Connect whenever you’re ready.').isVisible()).toBe(true);
    const state = await fake.state();
    expect(state.profiles.map((p) => p.id)).toContain(stored.id);
    expect(state.profiles).toHaveLength(2);
    await context.close();
  });

  test('cancel, Escape and the close button each abandon the review exactly once', async () => {
    const { page, context } = await harness.open({ seed: { files: [FILE, FILE, FILE] } });
    const fake = fakeOf(page);
    const closers = [
      () => page.getByRole('button', { name: 'Cancel' }).click(),
      () => page.keyboard.press('Escape'),
      () => page.getByRole('button', { name: 'Close dialog' }).click(),
    ];
    for (const [i, close] of closers.entries()) {
      await page.keyboard.press('Control+o');
      await page.getByRole('dialog').getByRole('button', { name: 'Choose .ovpn file' }).click();
      await page.getByRole('dialog', { name: 'Review your profile' }).waitFor();
      await close();
      await expect.poll(() => page.getByRole('dialog').count()).toBe(0);
      await expect.poll(() => fake.callsOf('cancelImport')).toHaveLength(i + 1);
    }
    // A second Escape on an already closed page changes nothing.
    await page.keyboard.press('Escape');
    await page.waitForTimeout(50);
    expect(await fake.callsOf('cancelImport')).toHaveLength(3);
    await context.close();
  });

  test('repeated Escape presses never let the dialog close itself without cancelling', async () => {
    const { page, context } = await harness.open({ seed: { files: [FILE, FILE] } });
    const fake = fakeOf(page);
    for (let round = 1; round <= 2; round += 1) {
      await page.keyboard.press('Control+o');
      await page.keyboard.press('Escape');
      await expect.poll(() => page.getByRole('dialog').count()).toBe(0);
    }
    await page.keyboard.press('Control+o');
    await page.getByRole('dialog').getByRole('button', { name: 'Choose .ovpn file' }).click();
    await page.getByRole('dialog', { name: 'Review your profile' }).waitFor();
    await page.keyboard.press('Escape');
    await expect.poll(() => fake.callsOf('cancelImport')).toHaveLength(1);
    await context.close();
  });

  test('a cancelled open panel leaves the import dialog open and shows nothing', async () => {
    const { page, context } = await harness.open({ seed: { files: [null] } });
    await page.keyboard.press('Control+o');
    await page.getByRole('dialog').getByRole('button', { name: 'Choose .ovpn file' }).click();
    await expect.poll(() => fakeOf(page).callsOf('chooseProfile')).toHaveLength(1);
    await page.waitForTimeout(100);
    expect(await page.getByRole('dialog', { name: 'Import a VPN profile' }).isVisible()).toBe(true);
    expect(await page.getByRole('alert').count()).toBe(0);
    await context.close();
  });

  test('closing the dialog while the open panel is up cancels the chosen import', async () => {
    const { page, context } = await harness.open({ seed: { files: [FILE] } });
    const fake = fakeOf(page);
    await fake.hold('chooseProfile');
    await page.keyboard.press('Control+o');
    await page.getByRole('dialog').getByRole('button', { name: 'Choose .ovpn file' }).click();
    await page.keyboard.press('Escape');
    await expect.poll(() => page.getByRole('dialog').count()).toBe(0);
    await fake.release('chooseProfile');
    await expect.poll(() => fake.callsOf('cancelImport')).toHaveLength(1);
    const state = await fake.state();
    expect(state.pending).toBeNull();
    await page.waitForTimeout(100);
    expect(await page.getByRole('dialog').count()).toBe(0);
    await context.close();
  });

  test('name fields stop at 80 characters and a blank name cannot be added', async () => {
    const { page, context } = await harness.open({ seed: { files: [FILE] } });
    await page.keyboard.press('Control+o');
    await page.getByRole('dialog').getByRole('button', { name: 'Choose .ovpn file' }).click();
    const review = page.getByRole('dialog', { name: 'Review your profile' });
    const name = review.getByLabel('Profile name');
    await name.fill('');
    await name.pressSequentially('x'.repeat(81));
    expect(await name.inputValue()).toHaveLength(80);
    await name.fill('   ');
    expect(await review.getByRole('button', { name: 'Add profile' }).isDisabled()).toBe(true);
    await context.close();
  });

  test('a refused commit keeps the review open with the native text inside it', async () => {
    const { page, context } = await harness.open({ seed: { files: [FILE] } });
    const fake = fakeOf(page);
    await page.keyboard.press('Control+o');
    await page.getByRole('dialog').getByRole('button', { name: 'Choose .ovpn file' }).click();
    const review = page.getByRole('dialog', { name: 'Review your profile' });
    await fake.failNext('commitImport', 'The profile could not be saved.');
    await review.getByRole('button', { name: 'Add profile' }).click();
    await expect.poll(() => review.getByRole('alert').textContent()).toBe('The profile could not be saved.');
    expect(await review.isVisible()).toBe(true);
    await context.close();
  });

  test('an import error stays with its import: the next dialog opens without it', async () => {
    const office = profile({ name: 'Office' });
    const { page, context } = await harness.open({
      seed: { profiles: [office], status: { phase: 'connected', profileId: office.id, connectedAt: Date.now() } },
    });
    const fake = fakeOf(page);
    const refusal = 'OpenVPN could not validate this profile. Check its configuration and certificates.';
    for (const open of ['Profile details', 'Connection actions']) {
      await page.keyboard.press('Control+o');
      await fake.failNext('chooseProfile', refusal);
      await page.getByRole('dialog').getByRole('button', { name: 'Choose .ovpn file' }).click();
      await expect.poll(() => page.getByRole('dialog').getByRole('alert').textContent()).toBe(refusal);
      await page.getByRole('dialog').getByRole('button', { name: 'Close dialog' }).click();

      await page.getByRole('button', { name: open }).first().click();
      if (open === 'Connection actions') await page.getByRole('menuitem', { name: 'Connection details' }).click();
      const details = page.getByRole('dialog', { name: 'Profile details' });
      await details.waitFor();
      expect(await details.getByRole('alert').count()).toBe(0);
      await details.getByRole('button', { name: 'Remove profile…' }).click();
      const remove = page.getByRole('dialog', { name: 'Remove Office?' });
      await remove.waitFor();
      expect(await page.getByRole('alert').count()).toBe(0);
      await page.keyboard.press('Escape');
    }
    await context.close();
  });
});
