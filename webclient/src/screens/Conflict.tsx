import { useState } from "preact/hooks";
import { fieldLabel } from "../labels";
import type { Change, Rec } from "../pending";
import type { Field } from "../provider";
import { showValue } from "./Provider";

export interface Conflict {
  change: Change;
  current: Rec | null;
}

// Another person changed or deleted the row since it was read: both versions side by side, and
// the user decides. Nothing was written (MaxErrors 0 rolled the change set back).
export function ConflictDialog({
  fields,
  conflict,
  onResolve,
}: {
  fields: Field[];
  conflict: Conflict;
  onResolve: (keepMine: boolean) => void;
}) {
  const { change, current } = conflict;
  const [all, setAll] = useState(false);
  const read = (f: Field) => showValue(f, change.old?.[f.Name]);
  // A field the user did not touch shows a dash; one the user emptied says so, or it would look
  // untouched and the row would not stand out.
  const changed = (f: Field) => change.kind === "delete" || f.Name in change.new;
  const mine = (f: Field) => {
    if (change.kind === "delete") return "(excluído)";
    if (!(f.Name in change.new)) return "—";
    return showValue(f, change.new[f.Name]) || "(vazio)";
  };
  const now = (f: Field) => (current ? showValue(f, current[f.Name]) : "(excluído)");
  const shown = fields.filter((f) => !f.Hidden && (all || changed(f) || read(f) !== now(f)));
  return (
    <div class="modal" role="dialog" aria-modal="true" aria-labelledby="conflict-title">
      <div class="card conflict" onKeyDown={(e) => e.key === "Escape" && onResolve(false)}>
        <h3 id="conflict-title">Registro alterado por outro usuário</h3>
        {current ? (
          <p>
            {change.kind === "delete" ? "Você excluiu este registro" : "Você alterou este registro"}, mas outra pessoa o
            alterou depois que você o leu. Nada foi salvo. Compare e escolha:
          </p>
        ) : (
          <p>Outra pessoa excluiu este registro. Nada foi salvo.</p>
        )}
        <div class="table">
          <table>
            <thead>
              <tr>
                <th>Campo</th>
                <th>Quando você leu</th>
                <th>Sua alteração</th>
                <th>Como está agora</th>
              </tr>
            </thead>
            <tbody>
              {shown.map((f) => (
                <tr key={f.Name} class={read(f) !== now(f) || changed(f) ? "differs" : ""} data-field={f.Name}>
                  <td>{fieldLabel(f.Name)}</td>
                  <td class="read">{read(f)}</td>
                  <td class="mine">{mine(f)}</td>
                  <td class="current">{now(f)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
        <label class="check">
          <input type="checkbox" checked={all} onChange={(e) => setAll(e.currentTarget.checked)} />
          Mostrar todos os campos
        </label>
        <div class="actions">
          {current && (
            <button class="primary" onClick={() => onResolve(true)} autoFocus>
              Manter as minhas alterações
            </button>
          )}
          <button onClick={() => onResolve(false)}>{current ? "Usar a versão atual" : "Descartar minha alteração"}</button>
        </div>
      </div>
    </div>
  );
}
