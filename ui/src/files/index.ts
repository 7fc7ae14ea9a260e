// The file views, the file-browser state and the path helpers, as the file browser and the main
// shell import them.
export * from './paths';
export * from './types';
export type { ContextMenuRequest, FileViewProps, FolderOpenOptions, KeyGeometrySource, ListViewProps } from './viewTypes';
export { useFileBrowser, type FileBrowserState, type LoadFilesOptions } from './useFileBrowser';
export { ColumnView } from './ColumnView';
export { GridView } from './GridView';
export { ListView } from './ListView';
export { ListHeaderCell, type ListHeaderCellProps } from './ListHeaderCell';
export { FileRow, FolderRow } from './ColumnRows';
export { FileCard, FolderCard } from './GridCards';
export { ListFolderRow, ListRow } from './ListRows';
export { FileThumb } from './FileThumb';
export { InlineRenameInput, type InlineRenameInputProps } from './InlineRenameInput';
export { useMarqueeSelection, type MarqueeRectangle } from './useMarqueeSelection';
export { MarqueeRect } from './MarqueeRect';
export { Marquee, type MarqueeProps } from './Marquee';
export { Breadcrumbs, type BreadcrumbsProps, foldsCrumbs } from './Breadcrumbs';
export { FileStatusBar, type FileStatusBarProps } from './FileStatusBar';
export { InspectorPane, type InspectorPaneProps } from './InspectorPane';
export { Skeleton, SkeletonList } from './Skeleton';
export { EmptyState } from './EmptyState';
export { KIND_LABELS } from './fileTexts';
