// Appending a page to a grid that already holds many rows.
import type {TabulatorFull as Tabulator} from 'tabulator-tables';

// Tabulator copies its whole list of active rows for every row it adds, so a page appended to a
// grid of n rows costs 200 n copies and a long search scrolled to its end grows quadratic. The
// copy guards against a caller's array; handed its own list it has nothing to guard, so it is
// skipped then. The component the grid makes for each added row is dropped once the page is in:
// it is made again when asked for, and 100,000 of them are memory for nothing.
export async function appendRows(table: Tabulator, data: Record<string, unknown>[]): Promise<void> {
  const rm = (table as any).rowManager;
  const own = rm.setActiveRows;
  rm.setActiveRows = function(rows: unknown[]) {
    this.activeRows = rows === this.activeRows ? rows : rows.slice();
    this.activeRowsCount = this.activeRows.length;
  };
  try {
    const added = await table.addData(data, false);
    for (const c of added) (c as any)._row.component = null;
  } finally {
    rm.setActiveRows = own;
  }
}
