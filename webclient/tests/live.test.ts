// Two sessions on the same register in one browser: what one saves shows marked in the other.
import {after, before, describe, test} from 'node:test';
import assert from 'node:assert/strict';
import {mkdirSync} from 'node:fs';
import {join} from 'node:path';
import {chromium, type Browser, type Page} from 'playwright-core';
import {BUILD, Server} from './harness';

const SCREENS = process.env.SCREENS_DIR ?? join(BUILD, 'webclient-screens');
const MARK = 'alterado por outro usuário';
const server = new Server();
let browser: Browser;

before(async () => {
  mkdirSync(SCREENS, {recursive: true});
  await server.start();
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: ['--no-sandbox'],
    headless: true,
    timeout: 60_000,
  });
});

after(async () => {
  await browser?.close();
  await server.stop();
});

// A session of its own (its own cookie) on the clients' register, searched.
async function clients(consulta: string): Promise<Page> {
  const ctx = await browser.newContext({locale: 'pt-BR', viewport: {width: 1366, height: 768}});
  const page = await ctx.newPage();
  page.setDefaultTimeout(20_000);
  await page.goto(server.url + '/');
  await page.locator('input[name="user"]').fill('admin');
  await page.locator('input[name="password"]').fill('admin');
  await page.getByRole('button', {name: 'Entrar'}).click();
  await page.locator('.home h2').waitFor({timeout: 70_000});
  await page.goto(server.url + '/#/r/TProviderCliente');
  await page.locator('input[name="CONSULTA"]').fill(consulta);
  await page.getByRole('button', {name: 'Pesquisar'}).click();
  await page.waitForFunction(
      () => /registro/.test(document.querySelector('[data-testid="status"]')?.textContent ?? ''));
  return page;
}

const row = (page: Page, text: string) => page.locator('.tabulator-row', {hasText: text}).first();

async function edit(page: Page, rowText: string, field: string, value: string): Promise<void> {
  await row(page, rowText).locator('.tabulator-cell').first().click();
  const input = page.locator(`aside.side [name="${field}"]`);
  await input.fill(value);
  await input.blur();
}

async function saveClean(page: Page): Promise<void> {
  await page.getByRole('button', {name: /^Salvar/}).click();
  await page.locator('.pending').waitFor({state: 'detached'});
}

describe('live updates between two sessions', () => {
  test('a saved change shows marked and fresh in the other session within 2 s', async () => {
    const mine = await clients('%santa helena%');
    const other = await clients('%santa helena%');
    await edit(mine, 'CLI-0002', 'CONTATO', 'Contato ao vivo');
    await saveClean(mine);

    const marked = other.locator('.tabulator-row.row-other', {hasText: 'CLI-0002'});
    await marked.waitFor({timeout: 2_000});
    assert.equal(await marked.getAttribute('title'), MARK);
    // No pending edit there: the row is read again and shows the saved value.
    await other.locator('.tabulator-row.row-other', {hasText: 'Contato ao vivo'}).waitFor({
      timeout: 5_000,
    });
    await marked.locator('.tabulator-cell').first().click();
    await other.locator('aside.side .changed-by-other', {hasText: MARK}).waitFor();
    await other.screenshot({path: join(SCREENS, 'live-marked.png')});
    // The session that saved is not told of its own change.
    assert.equal(await mine.locator('.tabulator-row.row-other').count(), 0);
    await mine.context().close();
    await other.context().close();
  });

  test('a pending edit is kept and meets the conflict view at save', async () => {
    const mine = await clients('%santa helena%');
    const other = await clients('%santa helena%');
    await edit(other, 'CLI-0002', 'CONTATO', 'Edição pendente');
    await edit(mine, 'CLI-0002', 'TELEFONE', '(33) 3333-3333');
    await saveClean(mine);

    await other.locator('.tabulator-row.row-other', {hasText: 'CLI-0002'}).waitFor({timeout: 2_000});
    // Nothing of the other's edit is lost: still pending, still shown.
    await other.locator('.pending').waitFor();
    assert.equal(await other.locator('aside.side [name="CONTATO"]').inputValue(), 'Edição pendente');
    assert.equal(await row(other, 'CLI-0002').locator('.tabulator-cell', {hasText: 'Edição pendente'}).count(), 1);

    await other.getByRole('button', {name: /^Salvar/}).click();
    const dialog = other.getByRole('dialog');
    await dialog.getByText('Registro alterado por outro usuário').waitFor();
    assert.equal(await dialog.locator('tr[data-field="CONTATO"] .mine').textContent(), 'Edição pendente');
    assert.equal(
        await dialog.locator('tr[data-field="TELEFONE"] .current').textContent(), '(33) 3333-3333');
    await dialog.getByRole('button', {name: 'Manter as minhas alterações'}).click();
    await dialog.waitFor({state: 'detached'});
    await other.locator('.pending').waitFor();
    await saveClean(other);
    assert.deepEqual(await server.sql('select contato, telefone from cad_clientes where codigo = 2'), [
      {CONTATO: 'Edição pendente', TELEFONE: '(33) 3333-3333'},
    ]);
    await mine.context().close();
    await other.context().close();
  });
});
