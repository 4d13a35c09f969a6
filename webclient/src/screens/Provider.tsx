import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { TabulatorFull as Tabulator, type ColumnDefinition, type CellComponent, type RowComponent } from "tabulator-tables";
import "tabulator-tables/dist/css/tabulator_simple.min.css";
import { getRpc, Login, userName } from "../session";
import { findRegister } from "../registers";
import { fieldLabel } from "../labels";
import { brToDate, brToDecimal, dateToBr, decimalToBr } from "../format";
import { Change, loadChanges, Rec, recordDelete, recordEdit, storeChanges, toDelta } from "../pending";
import { CONFLICT, Field, Param, ProviderClient, PAGE } from "../provider";
import { RpcError, PERMISSION_REFUSED, LOGIN_REQUIRED, CONNECTION_LOST, RECONNECTED } from "../rpc";
import { TopBar } from "./TopBar";
import { appendRows } from "../grid";
import { ConflictDialog, type Conflict } from "./Conflict";
import { SideForm } from "./SideForm";
import { PrintLink } from "./PrintLink";

// One copy of a row's values, by column; what was read is in its pending change once it has one.
type RowData = Record<string, unknown> & { _k: string; _st: string };

const colKey = (i: number) => `c${i}`;

// The mark of a row another session changed after this screen read it.
export const CHANGED_BY_OTHER = "alterado por outro usuário";

interface ChangedNotice {
  Table: string;
  Kind: string;
  Keys: Record<string, unknown>[];
  All?: boolean;
}

export function editable(f: Field): boolean {
  return !f.ReadOnly && !f.Hidden && !f.AutoInc && f.Type !== "blob" && f.ProviderFlags.includes("U");
}

export function showValue(f: Field, v: unknown): string {
  if (v === null || v === undefined) return "";
  if (f.Type === "date" || f.Type === "timestamp") return dateToBr(v);
  if (f.Type === "decimal") return decimalToBr(v);
  if (f.Type === "boolean") return v ? "Sim" : "Não";
  if (f.Type === "blob") return "[binário]";
  return String(v);
}

// Text typed by a person into the protocol's form; undefined when it is not a value of the kind.
export function parseValue(f: Field, text: string): unknown {
  if (f.Type === "date") return brToDate(text);
  if (f.Type === "decimal") return brToDecimal(text, f.Scale ?? 2);
  if (f.Type === "integer") {
    const t = text.trim();
    if (t === "") return null;
    return /^-?\d+$/.test(t) ? Number(t) : undefined;
  }
  if (f.Type === "boolean") return text === "true";
  return text === "" ? null : text;
}

function keyOf(fields: Field[], values: unknown[]): string {
  let idx = fields.map((f, i) => (f.ProviderFlags.includes("K") ? i : -1)).filter((i) => i >= 0);
  if (idx.length === 0) idx = fields.map((f, i) => (f.ProviderFlags.includes("W") ? i : -1)).filter((i) => i >= 0);
  return JSON.stringify(idx.map((i) => values[i] ?? null));
}

function toRecord(fields: Field[], values: unknown[]): Rec {
  const r: Rec = {};
  fields.forEach((f, i) => (r[f.Name] = values[i] ?? null));
  return r;
}

function textEditor(field: Field) {
  return (cell: CellComponent, onRendered: (f: () => void) => void, success: (v: unknown) => void, cancel: (v: unknown) => void) => {
    const long = field.Type === "string" && (field.Size ?? 0) > 200;
    const input = document.createElement(long ? "textarea" : "input") as HTMLInputElement;
    input.className = "cell-editor";
    input.value = showValue(field, cell.getValue());
    if (field.Type === "date") input.placeholder = "dd/mm/aaaa";
    onRendered(() => {
      input.focus();
      input.select();
    });
    let done = false;
    const finish = () => {
      if (done) return;
      const v = parseValue(field, input.value);
      if (v === undefined) {
        input.classList.add("invalid");
        input.title = field.Type === "date" ? "Data inválida (dd/mm/aaaa)" : "Valor inválido";
        return;
      }
      done = true;
      success(v);
    };
    input.addEventListener("blur", finish);
    input.addEventListener("keydown", (e) => {
      if (e.key === "Enter" && !(long && e.shiftKey)) finish();
      if (e.key === "Escape") {
        done = true;
        cancel(cell.getValue());
      }
    });
    return input;
  };
}

function columnsFor(fields: Field[], changes: () => Change[]): ColumnDefinition[] {
  const cols: ColumnDefinition[] = [];
  fields.forEach((f, i) => {
    if (f.Hidden) return;
    const col: ColumnDefinition = {
      title: fieldLabel(f.Name) + (f.Required ? " *" : ""),
      field: colKey(i),
      headerSort: false,
      formatter: (cell) => {
        const el = cell.getElement();
        el.classList.toggle("changed", changedField(changes(), cell.getRow().getData() as RowData, f));
        return escapeHtml(showValue(f, cell.getValue()));
      },
      hozAlign: f.Type === "decimal" || f.Type === "integer" ? "right" : "left",
      minWidth: 80,
      maxWidth: 360,
    };
    if (editable(f)) {
      col.editor = f.Type === "boolean" ? "tickCross" : textEditor(f);
      col.editable = (cell) => (cell.getRow().getData() as RowData)._st !== "del";
    }
    cols.push(col);
  });
  return cols;
}

function changedField(changes: Change[], d: RowData, f: Field): boolean {
  if (d._st !== "mod") return false;
  const c = changes.find((x) => x.key === d._k);
  return c?.kind === "modify" && f.Name in c.new;
}

// The row as it was read: its pending change keeps that; a row without one shows it unchanged.
function originalOf(changes: Change[], fields: Field[], d: RowData): Rec | undefined {
  if (d._st === "ins") return undefined;
  const c = changes.find((x) => x.key === d._k);
  if (c) return c.old;
  return toRecord(fields, fields.map((_, i) => d[colKey(i)]));
}

// Rows the grid drew keep their cells (objects per column, their elements) until the grid goes,
// and over a long search those, not the rows' values, fill the page's memory. Rows that are off
// the screen give them back; the grid draws them again if they come back into view.
const KEEP_DRAWN = 600;

function cellReleaser() {
  const drawn = new Set<any>();
  let pending = false;
  const release = () => {
    pending = false;
    for (const row of drawn) {
      if (drawn.size <= KEEP_DRAWN) break;
      drawn.delete(row);
      if (!row.initialized || (row.element && row.element.isConnected)) continue;
      row.deleteCells();
      if (row.element) row.element.replaceChildren();
      row.initialized = false;
      row.component = null;
    }
  };
  return (component: RowComponent) => {
    const row = (component as any)._row;
    drawn.delete(row);
    drawn.add(row);
    if (drawn.size > KEEP_DRAWN && !pending) {
      pending = true;
      setTimeout(release, 0);
    }
  };
}

function escapeHtml(s: string): string {
  return s.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

function paramInitial(query: string): Record<string, string> {
  const out: Record<string, string> = {};
  new URLSearchParams(query).forEach((v, k) => (out[k] = v));
  return out;
}

// The registers' searches join a main pattern (the first text parameter) by OR with alternatives
// (CNPJ, number) and AND with the rest. A blank field is left out of the search: an alternative
// stays null (never matches), an AND-ed pattern matches everything, and the main pattern matches
// everything only when no alternative is given. An open end of a date range is a far date; an
// untouched boolean is "yes".
const ALTERNATIVES = new Set(["CNPJ", "NUMERO"]);
const isText = (p: Param) => p.DataType === "string" || p.DataType === "fixedstring";

export function paramValues(params: Param[], texts: Record<string, string>): { Name: string; Value: unknown }[] {
  const main = params.find(isText);
  const alternativeGiven = params.some((p) => ALTERNATIVES.has(p.Name.toUpperCase()) && (texts[p.Name] ?? "").trim() !== "");
  return params.map((p) => {
    const t = (texts[p.Name] ?? "").trim();
    if (isText(p) && t === "") {
      const any = p === main ? !alternativeGiven : !ALTERNATIVES.has(p.Name.toUpperCase());
      return { Name: p.Name, Value: any ? "%" : null };
    }
    return { Name: p.Name, Value: paramValue(p, t) };
  });
}

function paramValue(p: Param, t: string): unknown {
  switch (p.DataType) {
    case "integer":
      return /^-?\d+$/.test(t) ? Number(t) : null;
    case "boolean":
      return t !== "false";
    case "decimal":
      return brToDecimal(t, 4) ?? null;
    case "date":
    case "timestamp":
      if (t !== "") return t;
      if (/INI/i.test(p.Name)) return "1900-01-01";
      if (/FIM|FINAL/i.test(p.Name)) return "2999-12-31";
      return null;
    default:
      return t === "" ? null : t;
  }
}

export function ProviderScreen({ cls, query, login }: { cls: string; query: string; login: Login }) {
  const register = findRegister(cls);
  const title = register?.title ?? cls;
  const user = userName(login);
  const client = useMemo(() => new ProviderClient(getRpc(), cls), [cls]);
  const [params, setParams] = useState<Param[]>([]);
  const [fields, setFields] = useState<Field[]>([]);
  const [values, setValues] = useState<Record<string, string>>(() => paramInitial(query));
  const [error, setError] = useState("");
  const [status, setStatus] = useState("");
  const [changes, setChangesState] = useState<Change[]>(() => loadChanges(user, cls));
  const [selected, setSelected] = useState<RowData | null>(null);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [conflict, setConflict] = useState<Conflict | null>(null);
  const [busy, setBusy] = useState(false);
  const gridEl = useRef<HTMLDivElement>(null);
  const table = useRef<Tabulator | null>(null);
  const paging = useRef({ loading: false, ended: true, count: 0, generation: 0 });
  const changesRef = useRef(changes);
  const lastParams = useRef<{ Name: string; Value: unknown }[]>([]);
  // Rows (by _k) another session changed; they keep the mark until this screen saves.
  const others = useRef(new Set<string>());
  const [, setOthersSeen] = useState(0);
  const onChanged = useRef<(n: ChangedNotice) => void>(() => {});
  const searchRef = useRef<() => Promise<void>>(async () => {});
  searchRef.current = () => search();

  const setChanges = (c: Change[]) => {
    changesRef.current = c;
    storeChanges(user, cls, c);
    setChangesState(c);
  };

  const fail = (e: unknown) => {
    if (e instanceof RpcError && e.code === LOGIN_REQUIRED) return;
    if (e instanceof RpcError && e.code === PERMISSION_REFUSED) setError(`Acesso negado pelo servidor: ${e.message}`);
    else setError(e instanceof Error ? e.message : String(e));
  };

  useEffect(() => {
    client
      .open()
      .then(({ params, fields }) => {
        setParams(params);
        setFields(fields);
      })
      .catch(fail);
  }, [client]);

  // The grid, made once the columns are known.
  useEffect(() => {
    if (!gridEl.current || fields.length === 0) return;
    const drew = cellReleaser();
    const t = new Tabulator(gridEl.current, {
      height: "100%",
      layout: "fitDataStretch",
      index: "_k",
      columns: columnsFor(fields, () => changesRef.current),
      data: [],
      selectableRows: 1,
      placeholder: "Nenhum registro",
      rowFormatter: (row: RowComponent) => {
        drew(row);
        const st = (row.getData() as RowData)._st;
        const el = row.getElement();
        el.classList.toggle("row-ins", st === "ins");
        el.classList.toggle("row-mod", st === "mod");
        el.classList.toggle("row-del", st === "del");
        const other = others.current.has((row.getData() as RowData)._k);
        el.classList.toggle("row-other", other);
        if (other) el.title = CHANGED_BY_OTHER;
        else el.removeAttribute("title");
      },
    });
    t.on("cellEdited", (cell: CellComponent) => {
      const d = cell.getRow().getData() as RowData;
      const f = fields[Number(cell.getField().slice(1))];
      const old = originalOf(changesRef.current, fields, { ...d, [cell.getField()]: cell.getOldValue() });
      const next = recordEdit(changesRef.current, d._k, old, f.Name, cell.getValue());
      setChanges(next);
      const st = next.find((c) => c.key === d._k)?.kind;
      void cell.getRow().update({ _st: st === "insert" ? "ins" : st === "modify" ? "mod" : "" });
      cell.getRow().reformat();
    });
    t.on("rowSelected", (row: RowComponent) => setSelected(row.getData() as RowData));
    t.on("rowDeselected", () => setSelected(null));
    t.on("scrollVertical", () => {
      if (nearEnd()) void loadMore();
    });
    table.current = t;
    t.on("tableBuilt", () => {
      if (query) void search();
    });
    return () => {
      t.destroy();
      table.current = null;
    };
  }, [fields]);

  const rowFromValues = (vals: unknown[]): RowData => {
    const d: RowData = { _k: keyOf(fields, vals), _st: "" };
    fields.forEach((_, i) => (d[colKey(i)] = vals[i] ?? null));
    const c = changesRef.current.find((x) => x.key === d._k);
    if (c?.kind === "delete") d._st = "del";
    if (c?.kind === "modify") {
      d._st = "mod";
      fields.forEach((f, i) => {
        if (f.Name in c.new) d[colKey(i)] = c.new[f.Name];
      });
    }
    return d;
  };

  // Another session's commit: rows shown with those keys get the mark; one without a pending edit
  // is read again (where-all finds it by its old values only when none of them changed, so a
  // row not found that way comes back through the search, which keeps every pending edit); a
  // row with a pending edit keeps it, and the conflict view settles it at save. "All" and rows
  // not found run the search again.
  const refreshTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const refreshSoon = () => {
    if (refreshTimer.current || paging.current.generation === 0) return;
    refreshTimer.current = setTimeout(() => {
      refreshTimer.current = null;
      void searchRef.current();
    }, 150);
  };
  const refreshRow = async (k: string) => {
    const row = table.current?.getRow(k);
    if (!row) return;
    const d = row.getData() as RowData;
    try {
      const again = await client.reread(toRecord(fields, fields.map((_, i) => d[colKey(i)])));
      if (!again) return refreshSoon();
      const fresh = rowFromValues(again);
      if (fields.every((_, i) => JSON.stringify(fresh[colKey(i)] ?? null) === JSON.stringify(d[colKey(i)] ?? null))) {
        // The notice was of another table's row with the same key: nothing of this one changed.
        others.current.delete(k);
      } else {
        await row.update(fresh);
      }
      row.reformat();
      setOthersSeen((v) => v + 1);
    } catch {
      refreshSoon();
    }
  };
  onChanged.current = (n: ChangedNotice) => {
    const t = table.current;
    if (!t || fields.length === 0) return;
    if (n.All) return refreshSoon();
    if (n.Kind === "insert") return; // a new row shows at the next search
    const keyIdx = fields.map((f, i) => (f.ProviderFlags.includes("K") ? i : -1)).filter((i) => i >= 0);
    if (keyIdx.length === 0) return;
    for (const key of n.Keys ?? []) {
      if (!keyIdx.every((i) => fields[i].Name in key)) continue;
      const k = JSON.stringify(keyIdx.map((i) => key[fields[i].Name] ?? null));
      const row = t.getRow(k);
      if (!row) continue;
      others.current.add(k);
      row.reformat();
      if (!changesRef.current.some((c) => c.key === k)) void refreshRow(k);
    }
    setOthersSeen((v) => v + 1);
  };

  const insertRows = (): RowData[] =>
    changesRef.current
      .filter((c) => c.kind === "insert")
      .map((c) => {
        const d: RowData = { _k: c.key, _st: "ins" };
        fields.forEach((f, i) => (d[colKey(i)] = c.new[f.Name] ?? null));
        return d;
      });

  const showCount = () => {
    const p = paging.current;
    setStatus(p.ended ? `${p.count} registro${p.count === 1 ? "" : "s"}` : `${p.count}+ registros`);
  };

  useEffect(
    () =>
      getRpc().listen((method, params) => {
        if (method === "Session.Changed") onChanged.current(params as ChangedNotice);
        // Notices sent while the socket was down are lost: read everything shown again.
        else if (method === RECONNECTED) onChanged.current({ Table: "", Kind: "", Keys: [], All: true });
      }),
    [],
  );
  useEffect(() => () => {
    if (refreshTimer.current) clearTimeout(refreshTimer.current);
  }, []);

  async function search(e?: Event) {
    e?.preventDefault();
    const t = table.current;
    if (!t) return;
    setError("");
    const list = paramValues(params, values);
    lastParams.current = list;
    const qs = new URLSearchParams(Object.entries(values).filter(([, v]) => v !== "")).toString();
    history.replaceState(null, "", `#/r/${cls}${qs ? "?" + qs : ""}`);
    const gen = ++paging.current.generation;
    paging.current = { loading: true, ended: false, count: 0, generation: gen };
    setStatus("Pesquisando…");
    try {
      const rows = await client.first(list);
      if (gen !== paging.current.generation) return;
      paging.current.count = rows.length;
      paging.current.ended = rows.length < PAGE;
      await t.setData([...insertRows(), ...rows.map(rowFromValues)]);
      showCount();
    } catch (err) {
      paging.current.ended = true;
      setStatus("");
      fail(err);
    } finally {
      if (gen === paging.current.generation) paging.current.loading = false;
    }
  }

  // Within two screens of the last row received: the next page is fetched before it is needed.
  const nearEnd = () => {
    const holder = gridEl.current?.querySelector(".tabulator-tableholder");
    return holder !== null && holder !== undefined && holder.scrollHeight - holder.scrollTop < 3 * holder.clientHeight;
  };

  async function loadMore() {
    const p = paging.current;
    const t = table.current;
    if (!t || p.loading || p.ended) return;
    p.loading = true;
    const gen = p.generation;
    try {
      const rows = await client.next();
      if (gen !== paging.current.generation) return;
      p.count += rows.length;
      p.ended = rows.length < PAGE;
      await appendRows(t, rows.map(rowFromValues));
      showCount();
    } catch (err) {
      p.ended = true;
      fail(err);
    } finally {
      if (gen === paging.current.generation) p.loading = false;
    }
    // A scroll that came while this page was on its way asked for nothing.
    if (gen === paging.current.generation && !p.ended && nearEnd()) void loadMore();
  }

  const addRow = async () => {
    const key = `n:${Date.now()}:${Math.random().toString(36).slice(2, 8)}`;
    setChanges([...changesRef.current, { kind: "insert", key, new: {} }]);
    const d: RowData = { _k: key, _st: "ins" };
    fields.forEach((_, i) => (d[colKey(i)] = null));
    const row = await table.current?.addRow(d, true);
    row?.select();
    row?.scrollTo();
  };

  const deleteSelected = () => {
    if (!selected) return;
    setConfirmDelete(false);
    setChanges(recordDelete(changesRef.current, selected._k, originalOf(changesRef.current, fields, selected)));
    const row = table.current?.getRow(selected._k);
    if (!row) return;
    if (selected._st === "ins") row.delete();
    else {
      void row.update({ _st: "del" });
      row.reformat();
    }
    setSelected(null);
  };

  const editFromForm = (f: Field, v: unknown) => {
    if (!selected) return;
    const i = fields.indexOf(f);
    const row = table.current?.getRow(selected._k);
    const next = recordEdit(changesRef.current, selected._k, originalOf(changesRef.current, fields, selected), f.Name, v);
    setChanges(next);
    const st = next.find((c) => c.key === selected._k)?.kind;
    const upd = { [colKey(i)]: v, _st: st === "insert" ? "ins" : st === "modify" ? "mod" : "" };
    void row?.update(upd);
    row?.reformat();
    setSelected({ ...selected, ...upd } as RowData);
  };

  const missingRequired = (): string | null => {
    for (const c of changesRef.current) {
      if (c.kind === "delete") continue;
      for (const f of fields) {
        if (!f.Required || !editable(f)) continue;
        const v = f.Name in c.new ? c.new[f.Name] : c.old?.[f.Name];
        if (v === null || v === undefined || v === "") return fieldLabel(f.Name);
      }
    }
    return null;
  };

  async function save() {
    const pending = changesRef.current;
    if (pending.length === 0) return;
    const missing = missingRequired();
    if (missing) {
      setError(`Preencha o campo obrigatório "${missing}"`);
      return;
    }
    setBusy(true);
    setError("");
    try {
      const r = await client.apply(toDelta(pending));
      if (r.ErrorCount === 0) {
        setChanges([]);
        others.current.clear();
        setStatus("Alterações salvas");
        await search();
        return;
      }
      const failed = r.Errors?.Rows?.[0];
      if (!failed) {
        setError("O servidor recusou as alterações");
        return;
      }
      const change = pending[failed.Index];
      if (failed.Message === CONFLICT && change && change.kind !== "insert") {
        setConflict({ change, current: await currentRow(change) });
      } else {
        setError(`Nada foi salvo. Linha ${failed.Index + 1}: ${failed.Message}`);
      }
    } catch (err) {
      // The change set may have been committed before the socket dropped: sending it again
      // blindly could insert its rows twice.
      if (err instanceof RpcError && err.code === CONNECTION_LOST)
        setError("A conexão caiu durante o envio: pesquise de novo e confira os registros antes de salvar outra vez.");
      else fail(err);
    } finally {
      setBusy(false);
    }
  }

  // The row as it is now: AS_RowRequest locates by every W field, so a row another person changed
  // is found only by its key, through the search's own read (a bounded number of pages).
  async function currentRow(change: Change): Promise<Rec | null> {
    const again = await client.reread(change.old!);
    if (again) return toRecord(fields, again);
    const keyIdx = fields.map((f, i) => (f.ProviderFlags.includes("K") ? i : -1)).filter((i) => i >= 0);
    if (keyIdx.length === 0) return null;
    const wanted = JSON.stringify(keyIdx.map((i) => change.old![fields[i].Name] ?? null));
    paging.current.generation++;
    let rows = await client.first(lastParams.current);
    for (let page = 0; page < 500; page++) {
      const hit = rows.find((r) => JSON.stringify(keyIdx.map((i) => r[i] ?? null)) === wanted);
      if (hit) return toRecord(fields, hit);
      if (rows.length < PAGE) break;
      rows = await client.next();
    }
    return null;
  }

  const resolve = async (keepMine: boolean) => {
    if (!conflict) return;
    const { change, current } = conflict;
    let next = changesRef.current.filter((c) => c.key !== change.key);
    if (keepMine && current) {
      const old = current;
      if (change.kind === "delete") next = [...next, { ...change, old }];
      else {
        const mine: Rec = {};
        for (const [k, v] of Object.entries(change.new)) if ((old[k] ?? null) !== (v ?? null)) mine[k] = v;
        if (Object.keys(mine).length) next = [...next, { ...change, key: keyOf(fields, fields.map((f) => old[f.Name])), old, new: mine }];
      }
    }
    setChanges(next);
    setConflict(null);
    await search();
  };

  // Arrow keys move the selection, Delete asks to delete it; keys typed into an editor are its own.
  const gridKey = (e: KeyboardEvent) => {
    const t = table.current;
    const target = e.target as HTMLElement;
    if (!t || target.tagName === "INPUT" || target.tagName === "TEXTAREA") return;
    if (e.key === "Delete" && selected && selected._st !== "del") {
      setConfirmDelete(true);
      return;
    }
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
    e.preventDefault();
    const all = t.getRows("active");
    const at = selected ? all.findIndex((r) => (r.getData() as RowData)._k === selected._k) : -1;
    const next = all[Math.max(0, Math.min(all.length - 1, at + (e.key === "ArrowDown" ? 1 : -1)))];
    if (!next) return;
    t.deselectRow();
    next.select();
    void next.scrollTo();
  };

  const discard = async () => {
    setChanges([]);
    await search();
  };

  return (
    <>
      <TopBar login={login} title={title} />
      <main class="provider">
        <form class="search card" onSubmit={search}>
          {params.map((p) => (
            <ParamInput key={p.Name} p={p} value={values[p.Name] ?? ""} set={(v) => setValues({ ...values, [p.Name]: v })} />
          ))}
          <button type="submit" class="primary" disabled={fields.length === 0}>
            Pesquisar
          </button>
        </form>
        <div class="toolbar">
          <button onClick={addRow} disabled={fields.length === 0}>
            Novo
          </button>
          <button onClick={() => setConfirmDelete(true)} disabled={!selected || selected._st === "del"}>
            Excluir
          </button>
          <button class="primary" onClick={save} disabled={busy || changes.length === 0}>
            Salvar{changes.length ? ` (${changes.length})` : ""}
          </button>
          <button onClick={discard} disabled={busy || changes.length === 0}>
            Descartar
          </button>
          <a
            class="button"
            href={`/api/export?class=${encodeURIComponent(cls)}&params=${encodeURIComponent(
              JSON.stringify(Object.fromEntries(paramValues(params, values).map((p) => [p.Name, p.Value]))),
            )}`}
            download
          >
            Exportar CSV
          </a>
          <PrintLink cls={cls} fields={fields} row={selected} />
          {changes.length > 0 && <span class="pending">{changes.length} alteração(ões) não salva(s)</span>}
          <span class="spacer" />
          <span class="status" data-testid="status">
            {status}
          </span>
        </div>
        {error && (
          <p class="error" role="alert">
            {error}
          </p>
        )}
        <div class="work">
          <div class="grid" ref={gridEl} tabIndex={0} onKeyDown={gridKey} aria-label="Resultados" />
          {selected && (
            <SideForm fields={fields} row={selected} onEdit={editFromForm} cls={cls} changedByOther={others.current.has(selected._k)} />
          )}
        </div>
        {confirmDelete && selected && (
          <div class="modal" role="dialog" aria-modal="true">
            <div class="card">
              <p>Excluir o registro selecionado? A exclusão só vale depois de Salvar.</p>
              <div class="actions">
                <button class="danger" onClick={deleteSelected} autoFocus>
                  Excluir
                </button>
                <button onClick={() => setConfirmDelete(false)}>Cancelar</button>
              </div>
            </div>
          </div>
        )}
        {conflict && <ConflictDialog fields={fields} conflict={conflict} onResolve={resolve} />}
      </main>
    </>
  );
}

export function ParamInput({ p, value, set, title }: { p: Param; value: string; set: (v: string) => void; title?: string }) {
  const label = title ?? fieldLabel(p.Name);
  if (p.DataType === "boolean")
    return (
      <label class="check">
        <input type="checkbox" name={p.Name} checked={value !== "false"} onChange={(e) => set(e.currentTarget.checked ? "true" : "false")} />
        {label}
      </label>
    );
  if (p.DataType === "date" || p.DataType === "timestamp")
    return (
      <label>
        {label}
        <input type="date" name={p.Name} value={value} onInput={(e) => set(e.currentTarget.value)} />
      </label>
    );
  if (p.DataType === "string" || p.DataType === "fixedstring")
    return (
      <label class="pattern">
        {label}
        <span class="row">
          <input name={p.Name} value={value} maxLength={p.Size} onInput={(e) => set(e.currentTarget.value)} placeholder={ALTERNATIVES.has(p.Name.toUpperCase()) ? "" : "vazio = todos"} />
          <button
            type="button"
            title="Procurar o texto em qualquer parte"
            onClick={() => set(`%${value.replace(/^%+|%+$/g, "")}%`)}
          >
            contém
          </button>
        </span>
        <small class="hint">% qualquer sequência, _ um caractere</small>
      </label>
    );
  return (
    <label>
      {label}
      <input name={p.Name} value={value} inputMode="numeric" onInput={(e) => set(e.currentTarget.value)} />
    </label>
  );
}
