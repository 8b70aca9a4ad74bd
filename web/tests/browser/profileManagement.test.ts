import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { Harness } from './support/browser';
import { fakeOf } from './support/fake';
import { profile } from './support/profiles';

const harness = new Harness();
beforeAll(() => harness.start());
afterAll(() => harness.stop());

const row = (page: Page, name: string) => page.getByRole('group', { name: `${name} connection` });
const focusedText = (page: Page) => page.evaluate(() => document.activeElement?.textContent?.trim() ?? '');

describe('profile management', () => {
  test('rename sends the trimmed name and reports success', async () => {
    const office = profile({ name: 'Office' });
    const { page, context } = await harness.open({ seed: { profiles: [office, profile()] } });
    const fake = fakeOf(page);
    await page.getByRole('region', { name: 'Connection details' }).getByRole('button', { name: 'Rename' }).click();
    const dialog = page.getByRole('dialog', { name: 'Rename connection' });
    const field = dialog.getByLabel('Connection name');
    // The field opens focused with its whole text selected.
    expect(await page.evaluate(() => {
      const input = document.activeElement as HTMLInputElement;
      return [input.selectionStart, input.selectionEnd];
    })).toEqual([0, 6]);
    await field.fill('  Head office ');
    await field.press('Enter');
    await expect.poll(() => fake.callsOf('renameProfile')).toHaveLength(1);
    expect((await fake.callsOf('renameProfile'))[0].params).toEqual({ id: office.id, name: 'Head office' });
    await expect.poll(() => page.getByRole('status').filter({ hasText: 'Connection renamed.' }).count()).toBe(1);
    expect(await page.getByRole('dialog').count()).toBe(0);
    await expect.poll(() => row(page, 'Head office').count()).toBe(1);
    await context.close();
  });

  test('details save the name as typed and lead to remove', async () => {
    const office = profile({ name: 'Office' });
    const other = profile({ name: 'Other' });
    const { page, context } = await harness.open({
      seed: { profiles: [office, other], status: { phase: 'connected', profileId: office.id, connectedAt: Date.now() } },
    });
    const fake = fakeOf(page);
    await page.getByRole('button', { name: 'Profile details' }).click();
    let dialog = page.getByRole('dialog', { name: 'Profile details' });
    expect(await dialog.getByText(`${office.host}:1194`).isVisible()).toBe(true);
    expect(await dialog.getByText('OpenVPN · UDP').isVisible()).toBe(true);
    await dialog.getByLabel('Profile name').fill(' Office 2 ');
    await dialog.getByRole('button', { name: 'Save changes' }).click();
    await expect.poll(() => fake.callsOf('renameProfile')).toHaveLength(1);
    expect((await fake.callsOf('renameProfile'))[0].params).toEqual({ id: office.id, name: ' Office 2 ' });
    expect(await page.getByRole('status').filter({ hasText: 'renamed' }).count()).toBe(0);

    await page.getByRole('button', { name: 'Profile details' }).click();
    dialog = page.getByRole('dialog', { name: 'Profile details' });
    await dialog.getByRole('button', { name: 'Remove profile…' }).click();
    const remove = page.getByRole('dialog', { name: 'Remove Office 2?' });
    expect(await remove.locator('.description').textContent()).toBe(
      'The profile and its saved credentials will be removed from this app. Its VPN connection will also be disconnected. Your original file is kept.',
    );
    await remove.getByRole('button', { name: 'Remove profile' }).click();
    await expect.poll(() => fake.callsOf('removeProfile')).toEqual([{ method: 'removeProfile', params: { id: office.id } }]);
    await expect.poll(() => row(page, 'Office 2').count()).toBe(0);
    // The selection moves on to the remaining profile.
    expect(await row(page, 'Other').getByRole('button', { pressed: true }).count()).toBe(1);
    // Focus went back to the button that opened the first dialog.
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Profile details');
    await context.close();
  });

  test('removing a profile that is not connected does not mention disconnecting', async () => {
    const { page, context } = await harness.open({ seed: { profiles: [profile({ name: 'Spare' })] } });
    await page.getByRole('button', { name: 'Profile details' }).click();
    await page.getByRole('button', { name: 'Remove profile…' }).click();
    expect(await page.getByRole('dialog').locator('.description').textContent()).toBe(
      'The profile and its saved credentials will be removed from this app. Your original file is kept.',
    );
    await context.close();
  });

  test('the row menu works by keyboard', async () => {
    const { page, context } = await harness.open({ seed: { profiles: [profile({ name: 'Alpha' }), profile({ name: 'Beta' })] } });
    const select = row(page, 'Alpha').locator('.row-select');
    await select.focus();
    await page.keyboard.press('Shift+F10');
    const menu = page.getByRole('menu', { name: 'Alpha actions' });
    await menu.waitFor();
    const box = await select.boundingBox();
    const menuBox = await menu.boundingBox();
    expect(menuBox?.x).toBeCloseTo((box?.x ?? 0) + 24, 0);
    expect(menuBox?.y).toBeCloseTo((box?.y ?? 0) + (box?.height ?? 0), 0);
    expect(await focusedText(page)).toBe('Rename connection');
    for (const [key, item] of [
      ['ArrowDown', 'Connection details'],
      ['ArrowDown', 'Rename connection'],
      ['ArrowUp', 'Connection details'],
      ['Home', 'Rename connection'],
      ['End', 'Connection details'],
    ]) {
      await page.keyboard.press(key);
      expect(await focusedText(page)).toBe(item);
    }
    await page.keyboard.press('Escape');
    expect(await menu.count()).toBe(0);
    expect(await page.evaluate(() => document.activeElement?.classList.contains('row-select'))).toBe(true);

    await page.keyboard.press('ContextMenu');
    await menu.waitFor();
    await page.keyboard.press('Tab');
    expect(await menu.count()).toBe(0);

    await select.focus();
    await page.keyboard.press('Shift+F10');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    const details = page.getByRole('dialog', { name: 'Profile details' });
    await details.waitFor();
    expect(await details.getByLabel('Profile name').inputValue()).toBe('Alpha');
    await page.keyboard.press('Escape');
    expect(await page.evaluate(() => document.activeElement?.classList.contains('row-select'))).toBe(true);
    await context.close();
  });

  test('the row menu opens from its button, toggles, and stays inside the window', async () => {
    const { page, context } = await harness.open({
      viewport: { width: 1040, height: 760 },
      seed: { profiles: [profile({ name: 'Alpha' })] },
    });
    const actions = row(page, 'Alpha').getByRole('button', { name: 'Connection actions' });
    expect(await actions.getAttribute('title')).toBe('Actions for Alpha');
    await actions.click();
    const menu = page.getByRole('menu', { name: 'Alpha actions' });
    const button = await actions.boundingBox();
    const placed = await menu.boundingBox();
    expect(placed?.x).toBeCloseTo((button?.x ?? 0) + (button?.width ?? 0) - 196, 0);
    expect(placed?.y).toBeCloseTo((button?.y ?? 0) + (button?.height ?? 0) + 6, 0);
    await actions.click();
    expect(await menu.count()).toBe(0);

    // A secondary click near the window's right edge is pulled back inside it.
    const rowBox = await row(page, 'Alpha').boundingBox();
    await row(page, 'Alpha').click({ button: 'right', position: { x: (rowBox?.width ?? 0) - 50, y: 10 } });
    expect((await menu.boundingBox())?.x).toBe(1040 - 204);
    await page.mouse.click(300, 300);
    expect(await menu.count()).toBe(0);

    // In a low window the menu is lifted to stay 102 px above the bottom edge.
    await page.setViewportSize({ width: 1040, height: 200 });
    await row(page, 'Alpha').locator('.row-select').focus();
    await page.keyboard.press('Shift+F10');
    expect((await menu.boundingBox())?.y).toBe(200 - 102);
    await context.close();
  });

  test('search appears above five profiles; sort toggles between newest and name', async () => {
    const five = ['Alpha', 'delta', 'Charlie', 'Echo', 'bravo'].map((name, i) => profile({ name, createdAt: 1000 + i }));
    const { page, context } = await harness.open({ seed: { profiles: five } });
    const names = () => page.locator('.row-name').allTextContents();
    expect(await page.getByLabel('Search profiles').count()).toBe(0);
    expect(await names()).toEqual(['bravo', 'Echo', 'Charlie', 'delta', 'Alpha']);
    await page.getByRole('button', { name: 'Sort profiles: recently added' }).click();
    expect(await names()).toEqual(['Alpha', 'bravo', 'Charlie', 'delta', 'Echo']);
    expect(await page.getByRole('button', { name: 'Sort profiles: name' }).getAttribute('title')).toBe('Sort: name');
    await page.evaluate(() => window.__fake.state.profiles.push({ ...window.__fake.state.profiles[0], id: 'X', name: 'Zulu', host: 'zulu.example.org' }));
    const search = page.getByLabel('Search profiles');
    await search.waitFor();
    expect(await search.getAttribute('placeholder')).toBe('Find a connection');
    await search.fill('ZULU.EXAMPLE');
    expect(await names()).toEqual(['Zulu']);
    expect(await page.locator('h2 .count').textContent()).toBe('6');
    await context.close();
  });
});
