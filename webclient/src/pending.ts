// Unsaved changes of one register, kept in the browser's storage until saved or discarded, so a
// reload, a lost connection or an expired session loses none.

export type Rec = Record<string, unknown>;

export interface Change {
  kind: 'insert'|'modify'|'delete';
  key: string;
  old?: Rec;
  new: Rec;
}

const PREFIX = 'orvalis.pending.';

function storageKey(user: string, cls: string): string {
  return `${PREFIX}${user}.${cls}`;
}

export function loadChanges(user: string, cls: string): Change[] {
  try {
    const v = JSON.parse(localStorage.getItem(storageKey(user, cls)) ?? '[]');
    return Array.isArray(v) ? v : [];
  } catch {
    return [];
  }
}

export function storeChanges(user: string, cls: string, changes: Change[]): void {
  if (changes.length === 0)
    localStorage.removeItem(storageKey(user, cls));
  else
    localStorage.setItem(storageKey(user, cls), JSON.stringify(changes));
}

// Folds an edit into the list: a field set back to what was read is no change at all, an edit of
// an inserted row stays an insert, a delete of an inserted row removes it.
export function recordEdit(
    changes: Change[], key: string, old: Rec|undefined, field: string, value: unknown): Change[] {
  const out = changes.filter((c) => c.key !== key);
  const prior = changes.find((c) => c.key === key);
  if (prior?.kind === 'insert') return [...out, {...prior, new: {...prior.new, [field]: value}}];
  const next: Rec = {...(prior?.new ?? {})};
  if (old && same(old[field], value))
    delete next[field];
  else
    next[field] = value;
  if (Object.keys(next).length === 0) return out;
  return [...out, {kind: 'modify', key, old, new: next}];
}

export function recordDelete(changes: Change[], key: string, old: Rec|undefined): Change[] {
  const out = changes.filter((c) => c.key !== key);
  const prior = changes.find((c) => c.key === key);
  if (prior?.kind === 'insert') return out;
  return [...out, {kind: 'delete', key, old, new: {}}];
}

export function toDelta(changes: Change[]): {Rows: unknown[]} {
  return {
    Rows: changes.map(
        (c) => c.kind === 'insert' ? {Kind: 'insert', New: c.new} :
            c.kind === 'modify'    ? {Kind: 'modify', Old: c.old, New: c.new} :
                                     {Kind: 'delete', Old: c.old},
        ),
  };
}

function same(a: unknown, b: unknown): boolean {
  return (a ?? null) === (b ?? null);
}
