// The file views the browser shows, from the file-views module.
export {
  Breadcrumbs,
  foldsCrumbs,
  ColumnView,
  type ContextMenuRequest as ContextMenuRequestLike,
  FileStatusBar,
  type FileViewProps,
  GridView,
  InspectorPane,
  type KeyGeometrySource,
  ListView,
} from '../files';
