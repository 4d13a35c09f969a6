// Browser benchmark, run by hand (npm run bench): time from pressing Search to the first 200 rows
// drawn, on the demo clients and on a 100,000-row search, the time to scroll that search to its
// end, and the page's JavaScript heap afterwards.
import {chromium} from 'playwright-core';
import {Server} from '../tests/harness';

const ROWS = Number(process.env.ROWS ?? 100_000);
const server = new Server();
await server.start();
const browser = await chromium.launch(
    {executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium', args: ['--no-sandbox']});
try {
  // Rows alike but for their key: the read, not the sort, is what is measured.
  await server.tcp(
      'TProviderPesquisaGlobal.AS_Execute', {
        ProviderName: 'DS_ProviderGlobal',
        CommandText:
            `insert into cad_clientes (cod_interno, razao_social, cidade) select first ${ROWS} ` +
            '\'B\', \'BENCH\', \'Campinas\' from rdb$types a cross join rdb$types b ' +
            'cross join (select 1 as n from rdb$database union all select 2 from rdb$database)',
      },
      600_000);
  const page = await browser.newPage({viewport: {width: 1366, height: 768}});
  page.setDefaultTimeout(600_000);
  await page.goto(server.url + '/');
  await page.locator('input[name="user"]').fill('admin');
  await page.locator('input[name="password"]').fill('admin');
  await page.getByRole('button', {name: 'Entrar'}).click();
  await page.locator('.home h2').waitFor();
  await page.goto(server.url + '/#/r/TProviderCliente');
  await page.locator('input[name="CONSULTA"]').waitFor();

  const firstPage = async (pattern: string) => {
    await page.locator('input[name="CONSULTA"]').fill(pattern);
    const t0 = Date.now();
    await page.getByRole('button', {name: 'Pesquisar'}).click();
    await page.waitForFunction(
        () => /registro/.test(document.querySelector('[data-testid="status"]')?.textContent ?? ''));
    await page.locator('.tabulator-row').first().waitFor();
    return Date.now() - t0;
  };
  console.log(`demo clients, Search to first rows: ${await firstPage('%ltda%')} ms`);
  console.log(`${ROWS} rows, Search to first 200 rows: ${await firstPage('BENCH%')} ms`);
  const t0 = Date.now();
  // Scrolled again until the count stops growing: a scroll that lands while a page is drawn is
  // lost.
  for (let i = 0; i < ROWS * 2 && Date.now() - t0 < 900_000; i++) {
    const s = (await page.getByTestId('status').textContent()) ?? '';
    if (!s.includes('+')) break;
    await page.locator('.tabulator-tableholder').evaluate((el) => (el.scrollTop = el.scrollHeight));
    await page.waitForTimeout(20);
  }
  console.log(`${ROWS} rows, scrolled to the end in ${Date.now() - t0} ms: ${
      await page.getByTestId('status').textContent()}`);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('HeapProfiler.collectGarbage');
  const heap = (await cdp.send('Runtime.getHeapUsage')) as {usedSize: number};
  console.log(`JavaScript heap after the scroll: ${(heap.usedSize / 1048576).toFixed(1)} MiB`);
} finally {
  await browser.close();
  await server.stop();
}
