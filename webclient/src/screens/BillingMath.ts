// Money and due dates for the printed documents, billing and receivables. Amounts travel as the
// protocol's decimal text ("1234.50") and are added and split as whole cents, never as binary
// fractions.

export function toCents(v: unknown): bigint|null {
  if (v === null || v === undefined) return null;
  const m = /^(-?)(\d+)(?:\.(\d*))?$/.exec(String(v).trim());
  if (!m) return null;
  const frac = (m[3] ?? '').padEnd(2, '0');
  // Money columns have two decimals; anything finer is not a value this client writes.
  if (/[^0]/.test(frac.slice(2))) return null;
  const c = BigInt(m[2]) * 100n + BigInt(frac.slice(0, 2));
  return m[1] === '-' ? -c : c;
}

export function centsToDecimal(c: bigint): string {
  const neg = c < 0n;
  const a = neg ? -c : c;
  const frac = String(a % 100n).padStart(2, '0');
  return `${neg ? '-' : ''}${a / 100n}.${frac}`;
}

export function sumCents(values: unknown[]): bigint {
  let s = 0n;
  for (const v of values) s += toCents(v) ?? 0n;
  return s;
}

// "R$ 1.234,50"
export function money(v: unknown): string {
  const c = typeof v === 'bigint' ? v : toCents(v);
  if (c === null) return '';
  const t = centsToDecimal(c);
  const [int, frac] = t.replace('-', '').split('.');
  return `${c < 0n ? '-' : ''}R$ ${int.replace(/\B(?=(\d{3})+(?!\d))/g, '.')},${frac}`;
}

// n instalments that add up to the total exactly: the last one takes the cents a division leaves.
export function splitCents(total: bigint, n: number): bigint[] {
  if (!Number.isInteger(n) || n < 1) throw new RangeError('número de parcelas inválido');
  const base = total / BigInt(n);
  const out = Array.from({length: n}, () => base);
  out[n - 1] = total - base * BigInt(n - 1);
  return out;
}

// The same day k months later, or that month's last day when it has no such day (31/01 → 28/02).
export function addMonths(iso: string, k: number): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(iso);
  if (!m) throw new RangeError(`data inválida: ${iso}`);
  const y = Number(m[1]);
  const mo = Number(m[2]) - 1 + k;
  const year = y + Math.floor(mo / 12);
  const month = ((mo % 12) + 12) % 12;
  const last = new Date(Date.UTC(year, month + 1, 0)).getUTCDate();
  const day = Math.min(Number(m[3]), last);
  return `${String(year).padStart(4, '0')}-${String(month + 1).padStart(2, '0')}-${
      String(day).padStart(2, '0')}`;
}

export function addDays(iso: string, days: number): string {
  const d = new Date(`${iso.slice(0, 10)}T00:00:00Z`);
  d.setUTCDate(d.getUTCDate() + days);
  return d.toISOString().slice(0, 10);
}

// Today in the browser's own calendar, as the protocol writes dates.
export function today(): string {
  const d = new Date();
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${
      String(d.getDate()).padStart(2, '0')}`;
}

export interface Instalment {
  due: string;
  cents: bigint;
}

// One instalment a month from the first due date.
export function instalments(total: bigint, n: number, firstDue: string): Instalment[] {
  return splitCents(total, n).map((cents, i) => ({due: addMonths(firstDue, i), cents}));
}

// A receivable is overdue when its due date has passed and no payment is recorded.
export function overdue(
    row: {DATA_VENCIMENTO?: unknown; DATA_PAGAMENTO?: unknown; SITUACAO?: unknown},
    on: string): boolean {
  if (typeof row.DATA_VENCIMENTO !== 'string') return false;
  if (row.DATA_PAGAMENTO) return false;
  if (String(row.SITUACAO ?? '').trim().toUpperCase() === 'PAGO') return false;
  return row.DATA_VENCIMENTO.slice(0, 10) < on;
}
