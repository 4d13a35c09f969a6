import { useEffect, useRef, useState } from "preact/hooks";
import { fieldLabel } from "../labels";
import type { Field } from "../provider";
import { History } from "./History";
import { CHANGED_BY_OTHER, editable, parseValue, showValue } from "./Provider";
import { useShownText } from "./shownText";

// The selected row with every visible field, long texts in a text area, images drawn.
export function SideForm({
  fields,
  row,
  onEdit,
  cls,
  changedByOther = false,
}: {
  fields: Field[];
  row: Record<string, unknown>;
  onEdit: (f: Field, v: unknown) => void;
  cls?: string;
  changedByOther?: boolean;
}) {
  return (
    <aside class="side card" aria-label="Registro selecionado">
      <h3>{row._st === "ins" ? "Novo registro" : "Registro selecionado"}</h3>
      {changedByOther && (
        <p class="changed-by-other" role="status" title={CHANGED_BY_OTHER}>
          {CHANGED_BY_OTHER}
        </p>
      )}
      {fields.map((f, i) => (f.Hidden ? null : <FieldEditor key={f.Name + String(row._k)} f={f} value={row[`c${i}`]} onEdit={onEdit} />))}
      {cls && <History cls={cls} fields={fields} row={row} />}
    </aside>
  );
}

function FieldEditor({ f, value, onEdit }: { f: Field; value: unknown; onEdit: (f: Field, v: unknown) => void }) {
  const [text, setText] = useShownText(value, (v) => showValue(f, v));
  const [bad, setBad] = useState(false);
  const label = fieldLabel(f.Name) + (f.Required ? " *" : "");
  if (f.Type === "blob") return <Picture label={label} value={value} />;
  const ro = !editable(f);
  const commit = () => {
    const v = parseValue(f, text);
    setBad(v === undefined);
    if (v !== undefined && (v ?? null) !== (value ?? null)) onEdit(f, v);
  };
  if (f.Type === "boolean")
    return (
      <label class="check">
        <input type="checkbox" disabled={ro} checked={Boolean(value)} onChange={(e) => onEdit(f, e.currentTarget.checked)} />
        {label}
      </label>
    );
  const long = f.Type === "string" && (f.Size ?? 0) > 200;
  const props = {
    name: f.Name,
    value: text,
    readOnly: ro,
    class: bad ? "invalid" : "",
    placeholder: f.Type === "date" ? "dd/mm/aaaa" : "",
    onInput: (e: Event) => setText((e.currentTarget as HTMLInputElement).value),
    onBlur: commit,
  };
  return (
    <label>
      {label}
      {long ? (
        <textarea rows={4} {...props} onKeyDown={(e) => e.key === "Escape" && setText(showValue(f, value))} />
      ) : (
        <input
          {...props}
          onKeyDown={(e) => {
            if (e.key === "Enter") commit();
            if (e.key === "Escape") setText(showValue(f, value));
          }}
        />
      )}
    </label>
  );
}

// Decoded without a URL, so the page's content policy (images from its own origin) holds.
function Picture({ label, value }: { label: string; value: unknown }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    if (typeof value !== "string" || !canvas.current) return;
    let bytes: Uint8Array<ArrayBuffer>;
    try {
      bytes = Uint8Array.from(atob(value), (c) => c.charCodeAt(0));
    } catch {
      return;
    }
    createImageBitmap(new Blob([bytes]))
      .then((img) => {
        const c = canvas.current;
        if (!c) return;
        const scale = Math.min(1, 240 / img.width, 120 / img.height);
        c.width = Math.max(1, Math.round(img.width * scale));
        c.height = Math.max(1, Math.round(img.height * scale));
        c.getContext("2d")?.drawImage(img, 0, 0, c.width, c.height);
      })
      .catch(() => {});
  }, [value]);
  return (
    <div class="picture">
      <span>{label}</span>
      {typeof value === "string" ? <canvas ref={canvas} /> : <span class="muted">sem imagem</span>}
    </div>
  );
}
