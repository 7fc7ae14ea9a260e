// The file views the browser shows, from the file-views module.
export {
  Breadcrumbs,
  ColumnView,
  type ContextMenuRequest as ContextMenuRequestLike,
  FileStatusBar,
  type FileViewProps,
  GridView,
  InspectorPane,
  ListView,
} from '../files';
