// Service data and error texts reach the page as text only: no source file under src may use an
// API that parses a string as HTML.
import { readFileSync, readdirSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

import { expect, it } from 'vitest';

const srcDir = fileURLToPath(new URL('../../src', import.meta.url));
const FORBIDDEN = ['dangerouslySetInnerHTML', 'innerHTML', 'insertAdjacentHTML', 'document.write'];

function sourceFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sourceFiles(path);
    return /\.(ts|tsx|js|jsx|mjs)$/.test(entry.name) ? [path] : [];
  });
}

it('no source file renders HTML from a string', () => {
  const files = sourceFiles(srcDir);
  expect(files.length).toBeGreaterThan(0);
  const found = files.flatMap((file) => {
    const text = readFileSync(file, 'utf8');
    return FORBIDDEN.filter((name) => text.includes(name)).map((name) => `${relative(srcDir, file)}: ${name}`);
  });
  expect(found).toEqual([]);
});
