import type { ComponentChildren } from "preact";
import "./Billing.css";
import { RpcError, LOGIN_REQUIRED, PERMISSION_REFUSED } from "../rpc";
import { dateToBr } from "../format";
import { money } from "./BillingMath";
import type { Row } from "./PrintData";

export function errorText(e: unknown): string | null {
  if (e instanceof RpcError && e.code === LOGIN_REQUIRED) return null;
  if (e instanceof RpcError && e.code === PERMISSION_REFUSED) return `Acesso negado pelo servidor: ${e.message}`;
  return e instanceof Error ? e.message : String(e);
}

export interface Column {
  title: string;
  field: string;
  kind?: "date" | "timestamp" | "money" | "bool" | "text" | "code";
}

export function cell(c: Column, v: unknown): string {
  if (v === null || v === undefined) return "";
  switch (c.kind) {
    case "date":
    case "timestamp":
      return dateToBr(v);
    case "money":
      return money(v);
    case "bool":
      return v ? "Sim" : "Não";
    default:
      return String(v);
  }
}

// A list of rows a person picks one of, by mouse or by keyboard (each row is a button's target).
export function RowTable({
  columns,
  rows,
  selected,
  onSelect,
  rowClass,
  extra,
  empty = "Nenhum registro",
  label,
}: {
  columns: Column[];
  rows: Row[];
  selected?: number;
  onSelect?: (i: number) => void;
  rowClass?: (r: Row) => string;
  extra?: (r: Row) => ComponentChildren;
  empty?: string;
  label: string;
}) {
  return (
    <div class="list-table" aria-label={label}>
      <table>
        <thead>
          <tr>
            {columns.map((c) => (
              <th key={c.field} class={c.kind === "money" ? "num" : ""}>
                {c.title}
              </th>
            ))}
            {extra && <th />}
          </tr>
        </thead>
        <tbody>
          {rows.length === 0 && (
            <tr>
              <td colSpan={columns.length + (extra ? 1 : 0)} class="muted">
                {empty}
              </td>
            </tr>
          )}
          {rows.map((r, i) => (
            <tr
              key={i}
              class={[selected === i ? "selected" : "", rowClass?.(r) ?? ""].join(" ").trim()}
              tabIndex={onSelect ? 0 : undefined}
              aria-selected={onSelect ? selected === i : undefined}
              onClick={() => onSelect?.(i)}
              onKeyDown={(e) => {
                if (!onSelect) return;
                if (e.key === "Enter" || e.key === " ") {
                  e.preventDefault();
                  onSelect(i);
                }
                if (e.key === "ArrowDown") ((e.currentTarget as HTMLElement).nextElementSibling as HTMLElement | null)?.focus();
                if (e.key === "ArrowUp") ((e.currentTarget as HTMLElement).previousElementSibling as HTMLElement | null)?.focus();
              }}
            >
              {columns.map((c) => (
                <td key={c.field} class={c.kind === "money" ? "num" : c.kind && c.kind !== "text" ? "nowrap" : ""}>
                  {cell(c, r[c.field])}
                </td>
              ))}
              {extra && <td>{extra(r)}</td>}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

// A date input's value (yyyy-mm-dd) is the protocol's own form.
export function DateInput({ label, name, value, set }: { label: string; name: string; value: string; set: (v: string) => void }) {
  return (
    <label>
      {label}
      <input type="date" name={name} value={value} onInput={(e) => set(e.currentTarget.value)} />
    </label>
  );
}

export function TextInput({ label, name, value, set, hint }: { label: string; name: string; value: string; set: (v: string) => void; hint?: string }) {
  return (
    <label>
      {label}
      <input name={name} value={value} onInput={(e) => set(e.currentTarget.value)} placeholder={hint} />
    </label>
  );
}

// A pattern as the registers' searches take it: blank matches everything, text is searched anywhere.
export function pattern(t: string): string {
  const s = t.trim();
  if (s === "") return "%";
  return /[%_]/.test(s) ? s : `%${s}%`;
}
