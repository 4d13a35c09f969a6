// A screen that only listens for others' changes, cut off from the server: it comes back by itself,
// reads again what changed while it was away, and hears the next change as before.
import {after, before, describe, test} from 'node:test';
import assert from 'node:assert/strict';
import {mkdirSync} from 'node:fs';
import {createServer, connect, type Server as NetServer, type Socket} from 'node:net';
import {join} from 'node:path';
import {chromium, type Browser, type Page} from 'playwright-core';
import {BUILD, Server} from './harness';

const SCREENS = process.env.SCREENS_DIR ?? join(BUILD, 'webclient-screens');
const server = new Server();
let browser: Browser;

// The network between the browser and the web face, which the test can cut. A cut closes the
// browser's side of every connection and refuses new ones, while the server's side stays open
// and swallows what the server writes, as a link that died under it would: the server cannot
// know that a notice it sends then is lost.
class Link {
  port = 0;
  upgrades = 0;  // WebSocket upgrades passed on
  private listener: NetServer|null = null;
  private pairs = new Set<{browser: Socket; server: Socket; cut: boolean}>();
  private down = false;

  get url(): string {
    return `http://127.0.0.1:${this.port}`;
  }

  async start(target: number): Promise<void> {
    this.listener = createServer((b) => {
      if (this.down) return void b.destroy();
      const s = connect(target, '127.0.0.1');
      const pair = {browser: b, server: s, cut: false};
      this.pairs.add(pair);
      let first = true;
      b.on('data', (d) => {
        if (first && d.toString('latin1').startsWith('GET /api/ws')) this.upgrades++;
        first = false;
        if (!pair.cut) s.write(d);
      });
      s.on('data', (d) => {
        if (!pair.cut) b.write(d);
      });
      const end = () => {
        if (pair.cut) return;
        this.pairs.delete(pair);
        b.destroy();
        s.destroy();
      };
      b.on('close', end);
      s.on('close', end);
      b.on('error', () => {});
      s.on('error', () => {});
    });
    await new Promise<void>((ok) => this.listener!.listen(0, '127.0.0.1', ok));
    this.port = (this.listener!.address() as {port: number}).port;
  }

  cut(): void {
    this.down = true;
    for (const p of this.pairs) {
      p.cut = true;
      p.browser.destroy();
    }
  }

  restore(): void {
    for (const p of this.pairs)
      if (p.cut) p.server.destroy();
    this.pairs = new Set([...this.pairs].filter((p) => !p.cut));
    this.down = false;
  }

  async stop(): Promise<void> {
    for (const p of this.pairs) {
      p.browser.destroy();
      p.server.destroy();
    }
    await new Promise((ok) => this.listener?.close(ok));
  }
}

const link = new Link();

before(async () => {
  mkdirSync(SCREENS, {recursive: true});
  await server.start();
  await link.start(server.webPort);
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: ['--no-sandbox'],
    headless: true,
    timeout: 60_000,
  });
});

after(async () => {
  await browser?.close();
  await link.stop();
  await server.stop();
});

// The clients' register searched, through the link; the page only listens from then on.
async function clients(): Promise<Page> {
  const ctx = await browser.newContext({locale: 'pt-BR', viewport: {width: 1366, height: 768}});
  const page = await ctx.newPage();
  page.setDefaultTimeout(20_000);
  await page.goto(link.url + '/');
  await page.locator('input[name="user"]').fill('admin');
  await page.locator('input[name="password"]').fill('admin');
  await page.getByRole('button', {name: 'Entrar'}).click();
  await page.locator('.home h2').waitFor({timeout: 70_000});
  await page.goto(link.url + '/#/r/TProviderCliente');
  await page.locator('input[name="CONSULTA"]').fill('%santa helena%');
  await page.getByRole('button', {name: 'Pesquisar'}).click();
  await page.waitForFunction(
      () => /registro/.test(document.querySelector('[data-testid="status"]')?.textContent ?? ''));
  return page;
}

const connection = (page: Page, state: string) =>
    page.locator(`[data-testid="connection"][data-state="${state}"]`);
const row = (page: Page, text: string) => page.locator('.tabulator-row', {hasText: text}).first();

// A colleague's change to client 2, saved through the TCP face.
async function colleague(fields: Record<string, string>): Promise<void> {
  const read = await server.tcp('TProviderCliente.AS_GetRecords', {
    ProviderName: 'DS_ProviderCliente',
    Count: -1,
    Options: ['MetaData'],
    Params: [{Name: 'CONSULTA', Value: '%SANTA HELENA%'}],
  });
  const names: string[] = read.Data.Metadata.Fields.map((f: {Name: string}) => f.Name);
  const rows =
      read.Data.Rows.map((r: unknown[]) => Object.fromEntries(names.map((n, i) => [n, r[i]])));
  const old = rows.find((r: Record<string, unknown>) => r.CODIGO === 2);
  assert.ok(old, 'client 2 is among the rows');
  const result = await server.tcp('TProviderCliente.AS_ApplyUpdates', {
    ProviderName: 'DS_ProviderCliente',
    MaxErrors: 0,
    Delta: {Rows: [{Kind: 'modify', Old: old, New: fields}]},
  });
  assert.equal(result.ErrorCount, 0);
}

describe('a dropped socket', () => {
  test('comes back by itself, rereads what changed meanwhile, hears what follows', async () => {
    const page = await clients();
    await connection(page, 'online').waitFor();
    const upgrades = link.upgrades;

    link.cut();
    await connection(page, 'offline').waitFor({timeout: 5_000});
    // Its notice goes into the dead connection: the page can only learn of it by reading again.
    await colleague({CONTATO: 'Mudou sem rede'});
    // Long enough for a few refused attempts, so that the pause between them has grown.
    await page.waitForTimeout(2_000);
    await page.screenshot({path: join(SCREENS, 'reconnect-offline.png')});
    assert.equal(await row(page, 'Mudou sem rede').count(), 0);

    link.restore();
    // No click: the attempts go on by themselves (at most 10 s apart).
    await connection(page, 'online').waitFor({timeout: 15_000});
    assert.ok(link.upgrades > upgrades, 'a new socket was opened');
    await row(page, 'Mudou sem rede').waitFor({timeout: 5_000});

    await colleague({CONTATO: 'Mudou depois da volta'});
    const marked = page.locator('.tabulator-row.row-other', {hasText: 'CLI-0002'});
    await marked.waitFor({timeout: 2_000});
    await page.locator('.tabulator-row.row-other', {hasText: 'Mudou depois da volta'}).waitFor({
      timeout: 5_000
    });
    await page.screenshot({path: join(SCREENS, 'reconnect-online.png')});
    await page.context().close();
  });

  test('finds a session that ended meanwhile and goes to the login page', async () => {
    const page = await clients();
    await connection(page, 'online').waitFor();
    link.cut();
    await connection(page, 'offline').waitFor({timeout: 5_000});
    // The session ends on the server while the page cannot reach it, as on expiry; the page keeps
    // its cookie.
    const cookie = (await page.context().cookies()).find((c) => c.name === 'orvalis_session');
    assert.ok(cookie, 'the page has a session cookie');
    const post = (path: string, body: unknown) => fetch(server.url + path, {
      method: 'POST',
      headers: {'Content-Type': 'application/json', Cookie: `orvalis_session=${cookie.value}`},
      body: JSON.stringify(body),
    });
    await post('/api/logout', {});
    const rpc = {jsonrpc: '2.0', id: 1, method: 'TProviderMatriz.AS_GetProviderNames'};
    assert.equal((await post('/api/rpc', rpc)).status, 401);
    link.restore();
    await page.locator('input[name="user"]').waitFor({timeout: 15_000});
    assert.match(page.url(), /#\/login\?next=%23%2Fr%2FTProviderCliente/);
    await page.context().close();
  });
});
