// Reads and compound saves of the document screens, over the session's Rpc.
import type {Rpc} from '../rpc';
import type {Field, Packet} from '../provider';
import type {Rec} from '../pending';

// Provider names and field lists do not change while the server runs: asked once per page.
const names = new Map<string, Promise<string>>();
const described = new Map<string, Promise<Field[]>>();

function once<T>(cache: Map<string, Promise<T>>, key: string, make: () => Promise<T>): Promise<T> {
  let p = cache.get(key);
  if (!p) {
    p = make();
    cache.set(key, p);
    // A failure (a dropped socket, an expired session) is asked again next time.
    p.catch(() => cache.delete(key));
  }
  return p;
}

export function providerName(rpc: Rpc, cls: string): Promise<string> {
  return once(names, cls, async () => (await rpc.call<string[]>(`${cls}.AS_GetProviderNames`))[0]);
}

export function toRec(fields: Field[], row: unknown[]): Rec {
  const r: Rec = {};
  fields.forEach((f, i) => (r[f.Name] = row[i] ?? null));
  return r;
}

// The fields a class reads and writes. A reset with Count 0 sends no descriptions, and the read
// that does leaves its query open, so it is closed again at once: a detail class's query has no
// parameters and covers its whole table.
export function fieldsOf(rpc: Rpc, cls: string): Promise<Field[]> {
  return once(described, cls, async () => {
    const ProviderName = await providerName(rpc, cls);
    const r = await rpc.call<{Data: Packet}>(
        `${cls}.AS_GetRecords`, {ProviderName, Count: 0, Options: ['MetaData']});
    await rpc.call(`${cls}.AS_GetRecords`, {ProviderName, Count: 0, Options: ['Reset']});
    return r.Data.Metadata?.Fields ?? [];
  });
}

export interface Rows {
  fields: Field[];
  rows: Rec[];
}

// Every row of a read with these parameters.
export async function readAll(
    rpc: Rpc, cls: string, params: {Name: string; Value: unknown}[], count = -1): Promise<Rows> {
  const ProviderName = await providerName(rpc, cls);
  const r = await rpc.call<{Data: Packet}>(
      `${cls}.AS_GetRecords`,
      {ProviderName, Count: count, Options: ['MetaData', 'Reset'], Params: params});
  const fields = r.Data.Metadata?.Fields ?? [];
  if (count > 0 && r.Data.Rows.length === count)
    // A partial read stays open; nobody continues it.
    await rpc.call(`${cls}.AS_GetRecords`, {ProviderName, Count: 0, Options: ['Reset']});
  return {fields, rows: r.Data.Rows.map((row) => toRec(fields, row))};
}

// A select of the client's own through the free query (read-only on the web face).
export async function readFree(rpc: Rpc, sql: string): Promise<Rows> {
  const cls = 'TProviderPesquisaGlobal';
  const ProviderName = await providerName(rpc, cls);
  const r = await rpc.call<{Data: Packet}>(
      `${cls}.AS_GetRecords`,
      {ProviderName, Count: -1, Options: ['MetaData', 'Reset'], CommandText: sql});
  const fields = r.Data.Metadata?.Fields ?? [];
  return {fields, rows: r.Data.Rows.map((row) => toRec(fields, row))};
}

export interface DeltaRow {
  Kind: 'insert'|'modify'|'delete';
  Old?: Rec;
  New?: Rec;
}

export interface SaveSet {
  cls: string;
  title: string;
  rows: DeltaRow[];
}

export interface SetResult {
  ErrorCount: number;
  Errors: {Rows: {Index: number; Kind: string; Message: string}[]}|null;
  Inserted: {Index: number; Keys: Record<string, unknown>}[];
}

export interface CompoundResult {
  ErrorCount: number;
  Sets: SetResult[];
}

export const keyOf = (set: number, row: number) => ({$key: [set, row, 'CODIGO']});

// All the sets in one transaction: everything stays or nothing does.
export async function applyAll(rpc: Rpc, sets: SaveSet[]): Promise<CompoundResult> {
  const Sets = [];
  for (const s of sets)
    Sets.push({
      ServerClass: s.cls,
      ProviderName: await providerName(rpc, s.cls),
      Delta: {Rows: s.rows},
    });
  return rpc.call<CompoundResult>('Session.ApplyUpdates', {Sets, MaxErrors: 0});
}

// The first failure of a compound save, in words for the person who saved.
export function firstFailure(sets: SaveSet[], r: CompoundResult): string {
  for (let i = 0; i < r.Sets.length; i++) {
    const e = r.Sets[i].Errors?.Rows?.[0];
    if (e) return `${sets[i]?.title ?? `Conjunto ${i + 1}`}, linha ${e.Index + 1}: ${e.Message}`;
  }
  return 'O servidor recusou as alterações';
}
