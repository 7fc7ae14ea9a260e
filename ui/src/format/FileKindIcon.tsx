import {
  File,
  FileArchive,
  FileCode,
  FileHeadphone,
  FileImage,
  FilePlay,
  FileSpreadsheet,
  FileText,
  type LucideIcon,
} from 'lucide-react';

import { fileIconKind, type FileIconKind } from './fileKind';

import './fileKind.css';

const ICONS: Record<FileIconKind, LucideIcon> = {
  video: FilePlay,
  image: FileImage,
  audio: FileHeadphone,
  document: FileText,
  spreadsheet: FileSpreadsheet,
  archive: FileArchive,
  code: FileCode,
  file: File,
};

export interface FileKindIconProps {
  name: string;
  size?: number;
  className?: string;
}

// The icon of a file's type; its colour comes from the stylesheet's "file-kind-{kind}" rule.
export function FileKindIcon({ name, size = 16, className }: FileKindIconProps) {
  const kind = fileIconKind(name);
  const Icon = ICONS[kind];
  const classes = ['file-kind-icon', `file-kind-${kind}`, className].filter(Boolean).join(' ');
  return <Icon size={size} className={classes} data-kind={kind} aria-hidden="true" />;
}
