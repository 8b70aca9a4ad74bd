// A small client of the W3C WebDriver protocol over plain fetch, for WebKitWebDriver: one session,
// elements found by XPath or CSS, clicks, typing, scripts and screenshots. Every failure is thrown
// with the driver's own error text, so a test's message says what the page did not have.

import { waitFor } from './wait.mjs';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
// Control+A and Backspace in WebDriver's key points. The driver releases a modifier only when its
// command ends, so the text that follows Control+A is sent on its own.
const SELECT_ALL = '\uE009a';
const BACKSPACE = '\uE003';

export class WebDriverError extends Error {}

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  static async create(base, capabilities) {
    const value = await request(base, 'POST', '/session', { capabilities: { alwaysMatch: capabilities } });
    return new Session(base, value.sessionId);
  }

  call(method, path, body) {
    return request(this.base, method, `/session/${this.id}${path}`, body);
  }

  // Finding waits up to the implicit timeout for the element to appear.
  setImplicitWait(ms) {
    return this.call('POST', '/timeouts', { implicit: ms });
  }

  async find(xpath) {
    return new Element(this, (await this.call('POST', '/element', { using: 'xpath', value: xpath }))[ELEMENT]);
  }

  async findAll(xpath) {
    const found = await this.call('POST', '/elements', { using: 'xpath', value: xpath });
    return found.map((e) => new Element(this, e[ELEMENT]));
  }

  execute(script, ...args) {
    return this.call('POST', '/execute/sync', { script, args });
  }

  async screenshotPng() {
    return Buffer.from(await this.call('GET', '/screenshot'), 'base64');
  }

  // The session's end closes the application's window, which ends the application.
  end() {
    return this.call('DELETE', '');
  }
}

export class Element {
  constructor(session, id) {
    this.session = session;
    this.id = id;
  }
  // A disabled control drops a click, a user's as well as the driver's: a button the page keeps
  // disabled until its previous action has ended (its snapshot read included) is clicked once it
  // takes clicks again.
  async click() {
    await waitFor(async () => (await this.property('disabled')) !== true, 'the control to be enabled');
    await this.session.call('POST', `/element/${this.id}/click`, {});
  }
  // The rendered text as the page's own innerText gives it, trimmed: WebKitWebDriver's element
  // text of a button holding several spans gives the last span only.
  async text() {
    return (await this.session.execute('return arguments[0].innerText;', { [ELEMENT]: this.id })).trim();
  }
  // Replaces the field's value as a user does, by keys: all of it selected and deleted, then the
  // text typed. The driver's own clear would set the value without an input event, so a page that
  // keeps the field's text in its state would still hold the old text and put it back at its next
  // render, with the typed text added to it.
  async type(text) {
    await this.session.call('POST', `/element/${this.id}/value`, { text: SELECT_ALL });
    await this.session.call('POST', `/element/${this.id}/value`, { text: BACKSPACE + text });
  }
  attribute(name) {
    return this.session.call('GET', `/element/${this.id}/attribute/${encodeURIComponent(name)}`);
  }
  property(name) {
    return this.session.call('GET', `/element/${this.id}/property/${encodeURIComponent(name)}`);
  }
}

async function request(base, method, path, body) {
  const response = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const answer = await response.json();
  if (!response.ok) {
    throw new WebDriverError(`${method} ${path}: ${answer.value?.error}: ${answer.value?.message}`);
  }
  return answer.value;
}
