// Sums of the protocol's decimals ("1234.50") in whole cents, never through a binary number.

export function toCents(v: unknown): bigint {
  if (v === null || v === undefined || v === '') return 0n;
  const m = /^(-?)(\d+)(?:\.(\d*))?$/.exec(String(v));
  if (!m) return 0n;
  const frac = (m[3] ?? '').padEnd(2, '0');
  // Digits past the cents are dropped: the columns summed here all have scale 2.
  const cents = BigInt(m[2]) * 100n + BigInt(frac.slice(0, 2));
  return m[1] ? -cents : cents;
}

export function fromCents(c: bigint): string {
  const neg = c < 0n;
  const a = neg ? -c : c;
  return `${neg ? '-' : ''}${a / 100n}.${String(a % 100n).padStart(2, '0')}`;
}

export function sum(values: unknown[]): string {
  return fromCents(values.reduce<bigint>((s, v) => s + toCents(v), 0n));
}

export function times(v: unknown, n: number): string {
  return fromCents(toCents(v) * BigInt(Math.trunc(n)));
}
