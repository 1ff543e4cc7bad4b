// A small WebDriver client over plain HTTP for WebKitWebDriver: the driver process, one session
// whose "browser" is the program itself, and the few element commands the suite needs.
import { spawn } from 'node:child_process';
import net from 'node:net';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

// A free TCP port on loopback, as the system hands it out.
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export class WebDriverError extends Error {}

export class Driver {
  // Starts WebKitWebDriver on a free port and waits until it answers /status.
  static async start({ binary = 'WebKitWebDriver', env = process.env, log } = {}) {
    const port = await freePort();
    const child = spawn(binary, [`--port=${port}`], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    const driver = new Driver(child, `http://127.0.0.1:${port}`);
    for (const stream of [child.stdout, child.stderr]) stream.on('data', (chunk) => log?.(String(chunk)));
    const until = Date.now() + 10_000;
    for (;;) {
      if (driver.exited) throw new WebDriverError(`${binary} ended at start (status ${child.exitCode})`);
      try {
        const status = await driver.call('GET', '/status');
        if (status?.ready !== false) return driver;
      } catch (error) {
        if (!(error instanceof TypeError) || Date.now() > until) throw error;
      }
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }

  constructor(child, base) {
    this.child = child;
    this.base = base;
    this.exited = false;
    child.on('exit', () => {
      this.exited = true;
    });
  }

  async call(method, path, body) {
    const response = await fetch(this.base + path, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    let answer;
    try {
      answer = JSON.parse(text);
    } catch {
      throw new WebDriverError(`${method} ${path}: ${response.status} ${text.slice(0, 200)}`);
    }
    if (!response.ok || (answer.value && answer.value.error)) {
      const { error, message } = answer.value || {};
      throw new WebDriverError(`${method} ${path}: ${error || response.status}: ${message || text.slice(0, 200)}`);
    }
    return answer.value;
  }

  // A session whose browser is `binary`, started by the driver with `args`.
  async session(binary, args = []) {
    const value = await this.call('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
    });
    return new Session(this, value.sessionId, value.capabilities);
  }

  async stop() {
    if (this.exited) return;
    const ended = new Promise((resolve) => this.child.once('exit', resolve));
    this.child.kill('SIGTERM');
    await ended;
  }
}

export class Session {
  constructor(driver, id, capabilities) {
    this.driver = driver;
    this.id = id;
    this.capabilities = capabilities;
  }

  call(method, path, body) {
    return this.driver.call(method, `/session/${this.id}${path}`, body);
  }

  url() {
    return this.call('GET', '/url');
  }

  // Runs a function body in the page; `args` arrive as `arguments`.
  script(body, ...args) {
    return this.call('POST', '/execute/sync', { script: body, args });
  }

  async find(css) {
    const value = await this.call('POST', '/element', { using: 'css selector', value: css });
    return new Element(this, value[ELEMENT], css);
  }

  // Clicks as a person would: the driver checks that the element is shown and not covered.
  async click(css) {
    const element = await this.find(css);
    await element.click();
  }

  // Empties a text field and types into it.
  async type(css, text) {
    const element = await this.find(css);
    await element.call('POST', '/clear', {});
    await element.call('POST', '/value', { text });
  }

  async text(css) {
    return (await this.find(css)).text();
  }

  // Three quick presses of the mouse's main button in the middle of an element, as a person
  // selects a paragraph.
  async tripleClick(css) {
    const element = await this.find(css);
    const press = [{ type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }];
    await this.call('POST', '/actions', {
      actions: [{
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', duration: 0, origin: { [ELEMENT]: element.id }, x: 0, y: 0 },
          ...press, ...press, ...press,
        ],
      }],
    });
    await this.call('DELETE', '/actions');
  }

  async displayed(css) {
    return (await this.find(css)).call('GET', '/displayed');
  }

  // Picks the option with this value in a select, through the element's own click.
  async choose(css, value) {
    const option = await this.find(`${css} option[value="${value}"]`);
    await option.click();
  }

  // Keys pressed with Control held, as a shortcut ("c" copies).
  async withControl(key) {
    const CONTROL = '\uE009';
    await this.call('POST', '/actions', {
      actions: [{
        type: 'key',
        id: 'keyboard',
        actions: [{ type: 'keyDown', value: CONTROL }, { type: 'keyDown', value: key }, { type: 'keyUp', value: key },
          { type: 'keyUp', value: CONTROL }],
      }],
    });
    await this.call('DELETE', '/actions');
  }

  async end() {
    await this.driver.call('DELETE', `/session/${this.id}`);
  }
}

class Element {
  constructor(session, id, css) {
    this.session = session;
    this.id = id;
    this.css = css;
  }

  call(method, path, body) {
    return this.session.call(method, `/element/${this.id}${path}`, body);
  }

  click() {
    return this.call('POST', '/click', {});
  }

  text() {
    return this.call('GET', '/text');
  }
}
