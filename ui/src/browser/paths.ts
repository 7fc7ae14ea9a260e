// The path and selection helpers the browser and the shell share, from the file-browser state
// module, under the names this folder uses.
export {
  baseName,
  childOnPath,
  commonFolderOfFiles,
  describeSelection,
  displayNameOf,
  expandSelection,
  folderKey,
  folderKeyPath,
  folderOfFile as fileFolderOf,
  isFolderKey,
  mediaKindOf,
  normalizePath,
  parentPath,
  splitSelection,
} from '../files/paths';
export type { MediaKind, RemoteFile as BrowserFile } from '../files/types';
