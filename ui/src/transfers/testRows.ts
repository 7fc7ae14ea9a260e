// Row builder for the unit tests of this folder.
import { blankRow } from './enqueue';
import type { TransferRow } from './types';

export function row(id: string, fields: Partial<TransferRow> = {}): TransferRow {
  return blankRow(id, { fileName: `${id}.bin`, ...fields });
}
