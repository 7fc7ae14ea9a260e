// The formatting helpers shared by the transfer drawer and the file views.
export { formatBytes, formatSpeed } from './bytes';
export { formatEta } from './eta';
export { formatRelativeTime, type RelativeTimeOptions } from './relativeTime';
export { fileExtension, fileIconKind, type FileIconKind } from './fileKind';
export { FileKindIcon, type FileKindIconProps } from './FileKindIcon';
export { dateTimeFormat, numberFormat } from './intlCache';
