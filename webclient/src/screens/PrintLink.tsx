import type { Field } from "../provider";

const DOCS: Record<string, string> = { tprovidersolicitacao: "solicitacao", tproviderproposta: "proposta" };

// "Imprimir" for the selected request or proposal of a register; nothing for other registers or for
// a row not saved yet.
export function PrintLink({ cls, fields, row }: { cls: string; fields: Field[]; row: Record<string, unknown> | null }) {
  const kind = DOCS[cls.toLowerCase()];
  if (!kind || !row || row._st === "ins") return null;
  const i = fields.findIndex((f) => f.Name === "CODIGO");
  const code = i >= 0 ? row[`c${i}`] : undefined;
  if (typeof code !== "number") return null;
  return (
    <a class="button" href={`#/imprimir/${kind}/${code}`}>
      Imprimir
    </a>
  );
}
