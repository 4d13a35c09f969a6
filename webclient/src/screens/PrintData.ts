// Whole reads of small sets (a document's parts, a request's points) as records by field name.
import {getRpc} from '../session';
import type {Field, Packet} from '../provider';
import {RpcError, PERMISSION_REFUSED} from '../rpc';

export type Row = Record<string, unknown>;
export type ParamList = {
  Name: string; Value: unknown
}[];

const names = new Map<string, string>();

export async function providerName(cls: string): Promise<string> {
  let n = names.get(cls);
  if (!n) {
    n = (await getRpc().call<string[]>(`${cls}.AS_GetProviderNames`))[0];
    names.set(cls, n);
  }
  return n;
}

// Every row of the read (Count -1 closes the query after it): for sets whose size one document or
// one request bounds, never for a register's search.
export async function readAll(
    cls: string, params: ParamList = []): Promise<{fields: Field[]; rows: Row[]}> {
  const ProviderName = await providerName(cls);
  const r = await getRpc().call<{Data: Packet}>(
      `${cls}.AS_GetRecords`,
      {ProviderName, Count: -1, Options: ['MetaData', 'Reset'], Params: params});
  const fields = r.Data.Metadata?.Fields ?? [];
  const rows =
      r.Data.Rows.map((v) => Object.fromEntries(fields.map((f, i) => [f.Name, v[i] ?? null])));
  return {fields, rows};
}

// The first `count` rows of a search, and whether more were left.
export async function readPage(
    cls: string, params: ParamList, count = 200): Promise<{rows: Row[]; more: boolean}> {
  const ProviderName = await providerName(cls);
  const r = await getRpc().call<{Data: Packet}>(
      `${cls}.AS_GetRecords`,
      {ProviderName, Count: count, Options: ['MetaData', 'Reset'], Params: params});
  const fields = r.Data.Metadata?.Fields ?? [];
  const rows =
      r.Data.Rows.map((v) => Object.fromEntries(fields.map((f, i) => [f.Name, v[i] ?? null])));
  // A full page leaves the query open; close it so the next search starts clean.
  if (rows.length === count)
    await getRpc().call(`${cls}.AS_GetRecords`, {ProviderName, Count: 0, Options: ['Reset']});
  return {rows, more: rows.length === count};
}

// A read the user's flags do not open yields null instead of failing the whole document.
export async function readOptional(cls: string, params: ParamList = []): Promise<Row[]|null> {
  try {
    return (await readAll(cls, params)).rows;
  } catch (e) {
    if (e instanceof RpcError && e.code === PERMISSION_REFUSED) return null;
    throw e;
  }
}

export interface SetResult {
  ErrorCount: number;
  Errors: {Rows: {Index: number; Kind: string; Message: string}[]}|null;
  Inserted: {Index: number; Keys: Record<string, unknown>}[];
}

export interface SaveSet {
  cls: string;
  rows: unknown[];
}

// Several change sets as one transaction: all saved or none. Returns the first refusal's text.
export async function saveTogether(sets: SaveSet[]): Promise < {ok: true; sets: SetResult[]}|{
  ok: false;
  message: string
}
> {
  const Sets = [];
  for (const s of sets)
    if (s.rows.length > 0)
      Sets.push(
          {ServerClass: s.cls, ProviderName: await providerName(s.cls), Delta: {Rows: s.rows}});
  const r = await getRpc().call<{ErrorCount: number; Sets: SetResult[]}>(
      'Session.ApplyUpdates', {Sets, MaxErrors: 0});
  if (r.ErrorCount === 0) return {ok: true, sets: r.Sets};
  for (const s of r.Sets) {
    const e = s.Errors?.Rows?.[0];
    if (e) return {ok: false, message: e.Message};
  }
  return {ok: false, message: 'O servidor recusou as alterações'};
}
