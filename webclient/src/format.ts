// Values between the protocol's forms ("2024-03-07", "1234.50") and Brazilian ones
// ("07/03/2024", "1.234,50"). Parsers return undefined for text that is not a value of the kind.

export function dateToBr(v: unknown): string {
  if (typeof v !== 'string') return '';
  const m = /^(\d{4})-(\d{2})-(\d{2})(?:T(\d{2}):(\d{2}))?/.exec(v);
  if (!m) return v;
  return `${m[3]}/${m[2]}/${m[1]}` + (m[4] ? ` ${m[4]}:${m[5]}` : '');
}

export function brToDate(text: string): string|null|undefined {
  const t = text.trim();
  if (t === '') return null;
  const m = /^(\d{1,2})\/(\d{1,2})\/(\d{4})$/.exec(t);
  if (!m) return undefined;
  const [d, mo, y] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const probe = new Date(Date.UTC(y, mo - 1, d));
  if (probe.getUTCFullYear() !== y || probe.getUTCMonth() !== mo - 1 || probe.getUTCDate() !== d)
    return undefined;
  return `${String(y).padStart(4, '0')}-${String(mo).padStart(2, '0')}-${
      String(d).padStart(2, '0')}`;
}

export function decimalToBr(v: unknown): string {
  if (v === null || v === undefined) return '';
  const s = String(v);
  const m = /^(-?)(\d+)(?:\.(\d+))?$/.exec(s);
  if (!m) return s;
  const int = m[2].replace(/\B(?=(\d{3})+(?!\d))/g, '.');
  return m[1] + int + (m[3] !== undefined ? ',' + m[3] : '');
}

// Exact: the digits are moved as text, never through a binary number.
export function brToDecimal(text: string, scale: number): string|null|undefined {
  const t = text.trim().replace(/\./g, '');
  if (t === '') return null;
  const m = /^(-?)(\d+)(?:,(\d*))?$/.exec(t);
  if (!m) return undefined;
  const frac = m[3] ?? '';
  if (frac.length > scale) return undefined;
  const int = m[2].replace(/^0+(?=\d)/, '');
  return scale > 0 ? `${m[1]}${int}.${frac.padEnd(scale, '0')}` : `${m[1]}${int}`;
}
