// The icon family of a file, by its name's extension alone. The sets are tried in order, so an
// extension in two sets ("ts": video and code) takes the first.
export type FileIconKind =
  | 'video'
  | 'image'
  | 'audio'
  | 'document'
  | 'spreadsheet'
  | 'archive'
  | 'code'
  | 'file';

const SETS: ReadonlyArray<readonly [FileIconKind, ReadonlySet<string>]> = [
  ['video', new Set('mp4 mov avi mkv wmv flv webm mxf prores m4v mpg mpeg ts mts m2ts 3gp ogv r3d braw ari'.split(' '))],
  ['image', new Set('jpg jpeg png gif bmp webp svg tiff tif ico heic heif avif psd ai eps raw cr2 nef dng exr hdr'.split(' '))],
  ['audio', new Set('mp3 wav aac flac ogg wma m4a aiff aif opus alac'.split(' '))],
  ['document', new Set('pdf doc docx rtf txt odt pages'.split(' '))],
  ['spreadsheet', new Set('xls xlsx csv ods numbers'.split(' '))],
  ['archive', new Set('zip rar 7z tar gz bz2 xz tgz dmg iso'.split(' '))],
  ['code', new Set('js ts jsx tsx json xml html css py rb go rs java c cpp h hpp sh yaml yml toml'.split(' '))],
];

// The text after the last ".", lower-cased; "" when the name has no ".".
export function fileExtension(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

export function fileIconKind(name: string): FileIconKind {
  const ext = fileExtension(name);
  if (ext === '') return 'file';
  for (const [kind, set] of SETS) if (set.has(ext)) return kind;
  return 'file';
}
