// A file's shown name, or the rename field in its place while the file is being renamed.
import { InlineRenameInput } from './InlineRenameInput';

import './files.css';

export interface FileNameProps {
  fileId: string;
  name: string;
  renaming: boolean;
  className: string;
  onRenameCommit: (fileId: string, newName: string) => void;
  onRenameCancel: () => void;
}

export function FileName({ fileId, name, renaming, className, onRenameCommit, onRenameCancel }: FileNameProps) {
  if (!renaming) return <span className={className}>{name}</span>;
  return (
    <InlineRenameInput
      initialValue={name}
      onCommit={(text) => onRenameCommit(fileId, text)}
      onCancel={onRenameCancel}
    />
  );
}
