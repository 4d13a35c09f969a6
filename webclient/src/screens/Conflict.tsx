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
  const mine = (f: Field) => (change.kind === "delete" ? change.old?.[f.Name] : f.Name in change.new ? change.new[f.Name] : change.old?.[f.Name]);
  return (
    <div class="modal" role="dialog" aria-modal="true" aria-labelledby="conflict-title">
      <div class="card conflict" onKeyDown={(e) => e.key === "Escape" && onResolve(false)}>
        <h3 id="conflict-title">Registro alterado por outro usuário</h3>
        {current ? (
          <p>
            {change.kind === "delete" ? "Você excluiu este registro" : "Você alterou este registro"}, mas outra pessoa o
            alterou antes de você salvar. Nada foi salvo. Compare e escolha:
          </p>
        ) : (
          <p>Outra pessoa excluiu este registro. Nada foi salvo.</p>
        )}
        <table>
          <thead>
            <tr>
              <th>Campo</th>
              <th>Como você deixou</th>
              <th>Como está agora</th>
            </tr>
          </thead>
          <tbody>
            {fields
              .filter((f) => !f.Hidden)
              .map((f) => {
                const a = showValue(f, mine(f));
                const b = current ? showValue(f, current[f.Name]) : "";
                return (
                  <tr key={f.Name} class={a !== b ? "differs" : ""} data-field={f.Name}>
                    <td>{fieldLabel(f.Name)}</td>
                    <td class="mine">{a}</td>
                    <td class="current">{current ? b : "—"}</td>
                  </tr>
                );
              })}
          </tbody>
        </table>
        <div class="actions">
          {current && (
            <button class="primary" onClick={() => onResolve(true)}>
              Manter as minhas alterações
            </button>
          )}
          <button onClick={() => onResolve(false)}>{current ? "Usar a versão atual" : "Descartar minha alteração"}</button>
        </div>
      </div>
    </div>
  );
}
