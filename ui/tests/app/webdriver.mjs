// A small W3C WebDriver client over Node's fetch, for WebKitWebDriver driving the application.
// Every request and every wait is bounded; a wait that runs out throws with what it waited for.

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const REQUEST_TIMEOUT_MS = 60_000;

export class WebDriverError extends Error {
  constructor(error, message) {
    super(`${error}: ${message}`);
    this.error = error;
  }
}

async function call(base, method, path, body) {
  const response = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(REQUEST_TIMEOUT_MS),
  });
  const text = await response.text();
  let parsed;
  try {
    parsed = JSON.parse(text);
  } catch {
    throw new WebDriverError('bad reply', `${method} ${path}: ${response.status} ${text}`);
  }
  const value = parsed.value;
  // Errors come with a non-2xx status; a script may well answer an object with an "error" key.
  if (!response.ok) {
    throw new WebDriverError(value?.error ?? String(response.status), value?.message ?? text);
  }
  return value;
}

// Polls `probe` until it answers a truthy value (which is returned) or `timeoutMs` passes.
// A probe that throws counts as "not yet"; its last error is part of the timeout's message.
export async function waitFor(what, probe, { timeoutMs = 20_000, intervalMs = 100 } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (error) {
      last = error;
    }
    if (Date.now() >= deadline) {
      throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}` +
        (last ? ` (last error: ${last.message})` : ''));
    }
    await new Promise((resolve) => setTimeout(resolve, intervalMs));
  }
}

export class Session {
  static async create(base, browserOptions) {
    const value = await call(base, 'POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': browserOptions } },
    });
    return new Session(base, value.sessionId, value.capabilities);
  }

  constructor(base, id, capabilities) {
    this.base = base;
    this.id = id;
    this.capabilities = capabilities;
    this.closed = false;
  }

  cmd(method, path, body) {
    return call(this.base, method, `/session/${this.id}${path}`, body);
  }

  url() { return this.cmd('GET', '/url'); }
  title() { return this.cmd('GET', '/title'); }
  windowRect() { return this.cmd('GET', '/window/rect'); }
  alertText() { return this.cmd('GET', '/alert/text'); }

  execute(script, args = []) { return this.cmd('POST', '/execute/sync', { script, args }); }
  // `script` ends by calling arguments[arguments.length - 1] with its result.
  executeAsync(script, args = []) { return this.cmd('POST', '/execute/async', { script, args }); }

  // Elements by CSS selector or XPath ({ xpath: '...' }); ids are wrapped as WebDriver wants.
  async find(selector) {
    const value = await this.cmd('POST', '/element', locator(selector));
    return value[ELEMENT];
  }
  async findAll(selector) {
    const values = await this.cmd('POST', '/elements', locator(selector));
    return values.map((v) => v[ELEMENT]);
  }
  click(element) { return this.cmd('POST', `/element/${element}/click`, {}); }
  clear(element) { return this.cmd('POST', `/element/${element}/clear`, {}); }
  type(element, text) { return this.cmd('POST', `/element/${element}/value`, { text }); }
  text(element) { return this.cmd('GET', `/element/${element}/text`); }
  attribute(element, name) { return this.cmd('GET', `/element/${element}/attribute/${name}`); }
  enabled(element) { return this.cmd('GET', `/element/${element}/enabled`); }

  // Waits for an element (and, with `enabled`, for it to be enabled) and answers its id.
  waitForElement(selector, { timeoutMs, enabled = false } = {}) {
    return waitFor(`element ${describe(selector)}`, async () => {
      const element = await this.find(selector);
      if (enabled && !(await this.enabled(element))) return null;
      return element;
    }, { timeoutMs });
  }
  // Clicks once the element is there and enabled. A click that another element would take (a
  // toast passing over it) or that meets a re-rendered element is tried again, within the wait.
  clickWhenReady(selector, { timeoutMs } = {}) {
    return waitFor(`a click on ${describe(selector)}`, async () => {
      const element = await this.find(selector);
      if (!(await this.enabled(element))) return null;
      await this.click(element);  // a refused click throws: the wait tries again
      return element;
    }, { timeoutMs });
  }
  async fill(selector, text) {
    const element = await this.waitForElement(selector, { enabled: true });
    await this.clear(element);
    await this.type(element, text);
    return element;
  }
  // Waits until the page's text holds `needle` (as written, before the style sheet's case).
  waitForText(needle, { timeoutMs } = {}) {
    return waitFor(`the text ${JSON.stringify(needle)}`, async () => {
      const body = await this.execute('return document.body ? document.body.textContent : ""');
      return body.includes(needle);
    }, { timeoutMs });
  }

  async close() {
    if (this.closed) return;
    this.closed = true;
    await call(this.base, 'DELETE', `/session/${this.id}`);
  }
}

function locator(selector) {
  if (typeof selector === 'object' && selector.xpath) {
    return { using: 'xpath', value: selector.xpath };
  }
  return { using: 'css selector', value: selector };
}

function describe(selector) {
  return typeof selector === 'object' ? `xpath ${selector.xpath}` : `css ${selector}`;
}

// An XPath literal for any text (quotes of both kinds included).
export function xpathLiteral(text) {
  if (!text.includes("'")) return `'${text}'`;
  if (!text.includes('"')) return `"${text}"`;
  return `concat('${text.split("'").join(`', "'", '`)}')`;
}

// A button whose visible text, trimmed, is `label` or whose accessible label is `label`.
export function button(label) {
  const l = xpathLiteral(label);
  return {
    xpath: `//button[normalize-space(.)=${l} or @aria-label=${l} or @title=${l}]`,
  };
}
