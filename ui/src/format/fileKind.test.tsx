import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';

import { FileKindIcon } from './FileKindIcon';
import { fileIconKind } from './fileKind';

describe('fileIconKind', () => {
  it.each([
    ['clip.TS', 'video'],
    ['archive.tar.gz', 'archive'],
    ['README', 'file'],
    ['photo.HEIC', 'image'],
    ['take.flac', 'audio'],
    ['notes.txt', 'document'],
    ['budget.numbers', 'spreadsheet'],
    ['main.tsx', 'code'],
    ['strange.xyz', 'file'],
    ['trailing.', 'file'],
    ['.mp4', 'video'],
  ])('%s → %s', (name, kind) => {
    expect(fileIconKind(name)).toBe(kind);
  });
});

describe('FileKindIcon', () => {
  it('draws the icon of the kind in the kind colour class, at the given size', () => {
    const html = renderToStaticMarkup(<FileKindIcon name="clip.TS" size={32} />);
    expect(html).toContain('file-kind-video');
    expect(html).toContain('lucide-file-play');
    expect(html).toContain('width="32"');
    expect(renderToStaticMarkup(<FileKindIcon name="archive.tar.gz" />)).toContain('width="16"');
    expect(renderToStaticMarkup(<FileKindIcon name="Makefile" />)).toMatch(/file-kind-file\b/);
  });
});
