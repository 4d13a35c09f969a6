// A request or proposal being edited: its rows as read and as the person has them, and the one
// compound save (or copy) that writes them.
import type {Rpc} from '../rpc';
import type {Field} from '../provider';
import type {Rec} from '../pending';
import {type DeltaRow, fieldsOf, keyOf, readAll, readFree, type SaveSet} from './api';
import type {DocConfig} from './config';
import {fromCents, sum, times, toCents} from './money';

export interface Item {
  id: string;
  orig: Rec|null;
  cur: Rec;
  deleted: boolean;
}

export interface ParamItem extends Item {
  point: string;
}

export interface Doc {
  master: Item;
  points: Item[];
  params: ParamItem[];
  extras: Item[];
}

// The fields each part's writing class takes.
export interface WriteFields {
  master: Field[];
  points: Field[];
  params: Field[];
  extras: Field[];
}

const newId = () => `n:${Date.now().toString(36)}:${Math.random().toString(36).slice(2, 8)}`;

export function newItem(cur: Rec): Item {
  return {id: newId(), orig: null, cur, deleted: false};
}

const pad = (n: number, w = 2) => String(n).padStart(w, '0');

export function today(): string {
  const d = new Date();
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

export function now(): string {
  const d = new Date();
  return `${today()}T${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}.0000`;
}

export async function writeFields(rpc: Rpc, cfg: DocConfig, copy = false): Promise<WriteFields> {
  const cls = (s: {write: string; copy: string}) => (copy ? s.copy : s.write);
  const [master, points, params, extras] = await Promise.all([
    fieldsOf(rpc, cls(cfg.master)),
    fieldsOf(rpc, cls(cfg.points)),
    fieldsOf(rpc, cls(cfg.params)),
    fieldsOf(rpc, cls(cfg.extras)),
  ]);
  return {master, points, params, extras};
}

export async function loadDoc(rpc: Rpc, cfg: DocConfig, code: number): Promise<Doc|null> {
  const p = [{Name: cfg.readParam, Value: code}];
  const [m, pts, prs, ex] = await Promise.all([
    readAll(rpc, cfg.master.read, p),
    readAll(rpc, cfg.points.read, p),
    readAll(rpc, cfg.params.read, p),
    readAll(rpc, cfg.extras.read, p),
  ]);
  if (m.rows.length === 0) return null;
  if (cfg.points.complete) {
    const more =
        await readFree(rpc, cfg.points.complete.replace(':CODIGO', String(Math.trunc(code))));
    const byCode = new Map(more.rows.map((r) => [r.CODIGO, r]));
    for (const r of pts.rows) Object.assign(r, byCode.get(r.CODIGO) ?? {});
  }
  const item = (r: Rec): Item => ({id: `k:${r.CODIGO}`, orig: r, cur: {...r}, deleted: false});
  return {
    master: {...item(m.rows[0]), id: 'm'},
    points: pts.rows.map(item),
    params: prs.rows.map((r) => ({...item(r), point: `k:${r[cfg.params.point]}`})),
    extras: ex.rows.map(item),
  };
}

export function emptyDoc(cfg: DocConfig, number: string): Doc {
  return {
    master: {
      id: 'm',
      orig: null,
      cur: {...cfg.master.defaults, [cfg.master.date]: today(), [cfg.master.number]: number},
      deleted: false,
    },
    points: [],
    params: [],
    extras: [],
  };
}

const same = (a: unknown, b: unknown) => (a ?? null) === (b ?? null);
const writable = (f: Field) => f.ProviderFlags.includes('U') && !f.ReadOnly && !f.AutoInc;

// The values of `rec` that an insert through these fields writes (nulls left to the database).
function insertValues(fields: Field[], rec: Rec): Rec {
  const out: Rec = {};
  for (const f of fields)
    if (writable(f) && rec[f.Name] !== undefined && rec[f.Name] !== null) out[f.Name] = rec[f.Name];
  return out;
}

// What a modify sends: every locating value as read, the changed writable values.
function modifyRow(fields: Field[], it: Item): DeltaRow|null {
  const New: Rec = {};
  for (const f of fields)
    if (writable(f) && f.Name in it.cur && !same(it.cur[f.Name], it.orig![f.Name]))
      New[f.Name] = it.cur[f.Name] ?? null;
  if (Object.keys(New).length === 0) return null;
  return {Kind: 'modify', Old: oldValues(fields, it.orig!), New};
}

function oldValues(fields: Field[], orig: Rec): Rec {
  const Old: Rec = {};
  for (const f of fields)
    if (f.ProviderFlags.includes('W') || f.ProviderFlags.includes('K'))
      Old[f.Name] = orig[f.Name] ?? null;
  return Old;
}

export function isDirty(doc: Doc, w: WriteFields): boolean {
  const changed = (fields: Field[], it: Item) =>
      it.orig === null ? !it.deleted : it.deleted || modifyRow(fields, it) !== null;
  return changed(w.master, doc.master) || doc.points.some((p) => changed(w.points, p)) ||
      doc.params.some((p) => changed(w.params, p)) || doc.extras.some((e) => changed(w.extras, e));
}

// Master, points, parameters and texts as one list of change sets, new details linked to their
// new master and point through the keys the database gives them.
export function saveSets(cfg: DocConfig, doc: Doc, w: WriteFields): SaveSet[] {
  const sets: SaveSet[] = [];
  let masterRef: unknown;
  if (doc.master.orig === null) {
    sets.push({
      cls: cfg.master.write,
      title: cfg.title,
      rows: [{Kind: 'insert', New: insertValues(w.master, doc.master.cur)}],
    });
    masterRef = keyOf(0, 0);
  } else {
    masterRef = doc.master.orig.CODIGO;
    const m = modifyRow(w.master, doc.master);
    if (m) sets.push({cls: cfg.master.write, title: cfg.title, rows: [m]});
  }

  const pointRef = new Map<string, unknown>();
  const deadPoints = new Set<string>();
  const pointRows: DeltaRow[] = [];
  const pointSet = sets.length;
  for (const p of doc.points) {
    if (p.deleted) {
      deadPoints.add(p.id);
      if (p.orig) pointRows.push({Kind: 'delete', Old: oldValues(w.points, p.orig)});
      continue;
    }
    if (p.orig === null) {
      pointRef.set(p.id, keyOf(pointSet, pointRows.length));
      pointRows.push({
        Kind: 'insert',
        New: insertValues(w.points, {...p.cur, [cfg.points.master]: masterRef})
      });
    } else {
      pointRef.set(p.id, p.orig.CODIGO);
      const m = modifyRow(w.points, p);
      if (m) pointRows.push(m);
    }
  }
  if (pointRows.length)
    sets.push({cls: cfg.points.write, title: 'Pontos de coleta', rows: pointRows});

  const paramRows: DeltaRow[] = [];
  for (const p of doc.params) {
    const gone = p.deleted || deadPoints.has(p.point);
    if (gone) {
      if (p.orig) paramRows.push({Kind: 'delete', Old: oldValues(w.params, p.orig)});
      continue;
    }
    if (p.orig === null) {
      const point = doc.points.find((x) => x.id === p.point);
      paramRows.push({
        Kind: 'insert',
        New: insertValues(w.params, {
          ...p.cur,
          COD_IDENTIFICADOR: point?.cur.COD_IDENTIFICADOR ?? null,
          [cfg.params.master]: masterRef,
          [cfg.params.point]: pointRef.get(p.point),
        }),
      });
    } else {
      const m = modifyRow(w.params, p);
      if (m) paramRows.push(m);
    }
  }
  if (paramRows.length) sets.push({cls: cfg.params.write, title: 'Parâmetros', rows: paramRows});

  const extraRows: DeltaRow[] = [];
  for (const e of doc.extras) {
    if (e.deleted) {
      if (e.orig) extraRows.push({Kind: 'delete', Old: oldValues(w.extras, e.orig)});
    } else if (e.orig === null) {
      extraRows.push({
        Kind: 'insert',
        New: insertValues(w.extras, {...e.cur, [cfg.extras.master]: masterRef})
      });
    }
  }
  if (extraRows.length)
    sets.push({cls: cfg.extras.write, title: cfg.extras.title, rows: extraRows});
  return sets;
}

// "Salvar como": the document as saved, inserted whole through the save-as classes with a new
// number and date.
export function copySets(
    cfg: DocConfig, doc: Doc, w: WriteFields, number: string, date: string): SaveSet[] {
  const master = {
    ...doc.master.orig!,
    ...cfg.master.copyReset,
    [cfg.master.number]: number,
    [cfg.master.date]: date,
  };
  const sets: SaveSet[] = [{
    cls: cfg.master.copy,
    title: cfg.title,
    rows: [{Kind: 'insert', New: insertValues(w.master, master)}],
  }];
  const points = doc.points.filter((p) => p.orig);
  const at = new Map(points.map((p, i) => [p.id, i]));
  if (points.length)
    sets.push({
      cls: cfg.points.copy,
      title: 'Pontos de coleta',
      rows:
          points.map((p) => ({
                       Kind: 'insert',
                       New: insertValues(w.points, {...p.orig!, [cfg.points.master]: keyOf(0, 0)}),
                     })),
    });
  const params = doc.params.filter((p) => p.orig && at.has(p.point));
  if (params.length)
    sets.push({
      cls: cfg.params.copy,
      title: 'Parâmetros',
      rows: params.map((p) => ({
                         Kind: 'insert',
                         New: insertValues(w.params, {
                           ...p.orig!,
                           [cfg.params.master]: keyOf(0, 0),
                           [cfg.params.point]: keyOf(1, at.get(p.point)!),
                         }),
                       })),
    });
  const extras = doc.extras.filter((e) => e.orig);
  if (extras.length)
    sets.push({
      cls: cfg.extras.copy,
      title: cfg.extras.title,
      rows:
          extras.map((e) => ({
                       Kind: 'insert',
                       New: insertValues(w.extras, {...e.orig!, [cfg.extras.master]: keyOf(0, 0)}),
                     })),
    });
  return sets;
}

// Campaigns of a point: its total over its value (1 when either is missing).
export function campaigns(cfg: DocConfig, point: Item): number {
  if (!cfg.points.total) return 1;
  const unit = toCents(point.cur[cfg.points.value]);
  const total = toCents(point.cur[cfg.points.total]);
  if (unit <= 0n || total <= 0n) return 1;
  return Math.max(1, Math.round(Number(total) / Number(unit)));
}

// The touched points' values from their parameters' costs (times their campaigns), and the
// document's total from its points. Points not touched keep their stored values.
export function recompute(cfg: DocConfig, doc: Doc, touched: Map<string, number> = new Map()): Doc {
  const points = doc.points.map((p) => {
    const n = touched.get(p.id);
    if (p.deleted || n === undefined) return p;
    const value =
        sum(doc.params.filter((x) => x.point === p.id && !x.deleted).map((x) => x.cur.CUSTO));
    const cur = {...p.cur, [cfg.points.value]: value};
    if (cfg.points.total) cur[cfg.points.total] = times(value, n);
    return {...p, cur};
  });
  const live = points.filter((p) => !p.deleted);
  const total = fromCents(
      live.reduce((s, p) => s + toCents(p.cur[cfg.points.total ?? cfg.points.value]), 0n));
  return {
    ...doc,
    points,
    master: {
      ...doc.master,
      cur: {...doc.master.cur, [cfg.master.total]: total, [cfg.master.count]: live.length},
    },
  };
}

// The next number of the year: one past the highest "<prefix>NNNN/<year>" found.
export async function nextNumber(
    rpc: Rpc, cfg: DocConfig, year = new Date().getFullYear()): Promise<string> {
  const r = await readAll(rpc, cfg.searchCls, [
    {Name: 'CONSULTA', Value: null},
    {Name: 'CNPJ', Value: null},
    {Name: 'NUMERO', Value: `%/${year}`},
    {Name: 'STATUS', Value: '%'},
    {Name: 'DATAINICIAL', Value: '1900-01-01'},
    {Name: 'DATAFINAL', Value: '2999-12-31'},
  ]);
  let prefix = cfg.master.numberPrefix;
  let max = 0;
  let width = 4;
  for (const row of r.rows) {
    const m = /^(.*?)(\d+)\/(\d{4})$/.exec(String(row[cfg.master.number] ?? '').trim());
    if (!m || Number(m[3]) !== year) continue;
    if (Number(m[2]) >= max) {
      max = Number(m[2]);
      prefix = m[1];
      width = m[2].length;
    }
  }
  return `${prefix}${String(max + 1).padStart(width, '0')}/${year}`;
}
