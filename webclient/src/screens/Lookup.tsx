import { useRef, useState } from "preact/hooks";
import { getRpc } from "../session";
import { readAll } from "../docs/api";
import type { LookupSource } from "../docs/config";
import type { Rec } from "../pending";
import { decimalToBr } from "../format";
import { useShownText } from "./shownText";

// Registers without a search of their own are small catalogues: read once a minute at most.
const catalogues = new Map<string, { at: number; rows: Promise<Rec[]> }>();

function catalogue(cls: string): Promise<Rec[]> {
  const c = catalogues.get(cls);
  if (c && Date.now() - c.at < 60_000) return c.rows;
  const rows = readAll(getRpc(), cls, []).then((r) => r.rows);
  catalogues.set(cls, { at: Date.now(), rows });
  rows.catch(() => catalogues.delete(cls));
  return rows;
}

const fold = (s: unknown) =>
  String(s ?? "")
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "")
    .toLowerCase();

const MAX = 12;

async function find(source: LookupSource, text: string): Promise<Rec[]> {
  if (source.search) return (await readAll(getRpc(), source.cls, source.search(text), MAX)).rows;
  const words = fold(text).split(/\s+/).filter(Boolean);
  const all = await catalogue(source.cls);
  return all.filter((r) => words.every((w) => source.match.some((m) => fold(r[m]).includes(w)))).slice(0, MAX);
}

export function lookupText(source: LookupSource, r: Rec): string {
  return source.show
    .map((f) => (f === "CUSTO" ? (r[f] == null ? "" : `R$ ${decimalToBr(r[f])}`) : r[f]))
    .filter((v) => v !== null && v !== undefined && v !== "")
    .join(" · ");
}

// A field filled by searching a register as one types: the list follows the text, Enter or a
// click picks a row, Escape closes the list.
export function Lookup({
  source,
  label,
  name,
  shown,
  disabled,
  placeholder,
  onPick,
  keepText,
}: {
  source: LookupSource;
  label: string;
  name: string;
  shown: string;
  disabled?: boolean;
  placeholder?: string;
  onPick: (r: Rec) => void;
  // A picker that adds rows empties itself after each pick.
  keepText?: boolean;
}) {
  const [text, setText] = useShownText(shown, (s) => s);
  const [found, setFound] = useState<Rec[]>([]);
  const [open, setOpen] = useState(false);
  const [at, setAt] = useState(0);
  const [error, setError] = useState("");
  const asked = useRef(0);

  const ask = (t: string) => {
    setText(t);
    const n = ++asked.current;
    if (t.trim() === "") {
      setFound([]);
      setOpen(false);
      return;
    }
    setTimeout(() => {
      if (n !== asked.current) return;
      find(source, t)
        .then((rows) => {
          if (n !== asked.current) return;
          setFound(rows);
          setAt(0);
          setOpen(true);
          setError("");
        })
        .catch((e) => setError(e instanceof Error ? e.message : String(e)));
    }, 200);
  };

  const pick = (r: Rec) => {
    asked.current++;
    setOpen(false);
    setFound([]);
    setText(keepText === false ? "" : lookupText(source, r));
    onPick(r);
  };

  const key = (e: KeyboardEvent) => {
    if (e.key === "ArrowDown" && open) {
      e.preventDefault();
      setAt(Math.min(found.length - 1, at + 1));
    } else if (e.key === "ArrowUp" && open) {
      e.preventDefault();
      setAt(Math.max(0, at - 1));
    } else if (e.key === "Enter") {
      e.preventDefault();
      if (open && found[at]) pick(found[at]);
    } else if (e.key === "Escape") {
      setOpen(false);
    }
  };

  return (
    <label class="lookup">
      {label}
      <input
        name={name}
        value={text}
        disabled={disabled}
        autoComplete="off"
        placeholder={placeholder ?? "digite para procurar"}
        role="combobox"
        aria-expanded={open}
        onInput={(e) => ask(e.currentTarget.value)}
        onKeyDown={key}
        onBlur={() =>
          setTimeout(() => {
            setOpen(false);
            if (keepText !== false) setText(shown);
          }, 150)
        }
      />
      {error && <small class="error">{error}</small>}
      {open && (
        <ul class="options" role="listbox">
          {found.length === 0 && <li class="muted">Nada encontrado</li>}
          {found.map((r, i) => (
            <li
              key={String(r[source.code])}
              role="option"
              aria-selected={i === at}
              onMouseDown={(e) => {
                e.preventDefault();
                pick(r);
              }}
            >
              {lookupText(source, r)}
            </li>
          ))}
        </ul>
      )}
    </label>
  );
}
