// A look-alike check for stylesheet work: screenshots and computed styles of the application's
// main screens, saved once from the unchanged code and compared after the change.
//
//   node tests/browser/screens.mjs save <dir>      # before: writes <dir>/<screen>.png and .json
//                                                  # (again: adds pictures that differ as variants)
//   node tests/browser/screens.mjs compare <dir>   # after: the same screens, pixel by pixel
//   (a third argument, a pattern, takes only the screens whose names match)
//
// Both runs need ui/dist and tests/browser/.dist built from the code under test. It is a script
// rather than a suite: the pictures depend on the machine's Chromium and fonts, so the baseline
// belongs to one machine and one afternoon, not to the repository.
import { mkdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { inflateSync } from 'node:zlib';

import { startHarness } from './harness.mjs';
import { accountCommands, manifest, room } from './shell-data.mjs';
import { job, transfer } from './transfers-fixture.mjs';

const [mode, dir, only] = process.argv.slice(2);
if (!['save', 'compare'].includes(mode) || !dir) {
  console.error('usage: node tests/browser/screens.mjs save|compare <dir> [screen pattern]');
  process.exit(2);
}

const VIEWPORTS = [
  { width: 1440, height: 900 },
  { width: 960, height: 640 },
];
const ROOMS = [room('room-a', 'Alpha', { slug: 'alpha' }), room('room-b', 'Bravo', { slug: 'bravo-cut', accessLevel: 'VIEWER' })];
const FILES = [
  { id: 'f1', originalName: 'alpha.mov', folderPath: '', fileSize: '1024', mediaKind: 'video' },
  { id: 'f2', originalName: 'beta.jpg', folderPath: '', fileSize: '2048', mediaKind: 'image' },
  { id: 'f3', originalName: 'gamma.wav', folderPath: '', fileSize: '4096', mediaKind: 'audio' },
  { id: 'f6', originalName: 'notes-for-the-edit.pdf', folderPath: '', fileSize: '123456', mediaKind: 'document' },
  { id: 'f4', originalName: 'delta.mov', folderPath: 'a', fileSize: '10', mediaKind: 'video' },
  { id: 'f5', originalName: 'eps.mov', folderPath: 'a/b', fileSize: '20', mediaKind: 'video' },
];
const FOLDERS = ['a', 'a/b', 'media'];
const DEEP_PATHS = ['projects', 'projects/spring-campaign', 'projects/spring-campaign/final-renders', 'projects/spring-campaign/final-renders/approved-cuts-for-the-client'];
const DEEP = DEEP_PATHS[DEEP_PATHS.length - 1];
const QUEUE = {
  jobs: [
    job('j1', { roomId: 'room-a', label: 'Spring renders' }),
    job('j2', { roomId: 'room-a', kind: 'upload', label: 'Upload of clips' }),
    job('j3', { roomId: 'room-a', label: 'Finished batch' }),
  ],
  transfers: [
    transfer('a', { jobId: 'j1', state: 'running', transferredBytes: 400 }),
    transfer('b', { jobId: 'j1', state: 'failed', error: 'Connection reset' }),
    transfer('c', { jobId: 'j1', state: 'queued' }),
    transfer('d', { jobId: 'j2', kind: 'upload', state: 'paused', transferredBytes: 250 }),
    transfer('e', { jobId: 'j3', state: 'completed', transferredBytes: 1000 }),
  ],
};

const signedOut = {
  restore_session: { restored: false },
  current_deep_zezi_intents: [],
  check_for_updates: { available: false, currentVersion: '1.0.0', latestVersion: '1.0.0' },
};

const firstFile = (page) => page.locator('[data-file-id="f1"]').first().waitFor();

// Each screen: how to open it and what to do before the picture.
const SCREENS = {
  signin: {
    commands: signedOut,
    ready: (page) => page.getByRole('button', { name: 'Sign in' }).waitFor(),
  },
  'signin-connection': {
    commands: signedOut,
    ready: async (page) => {
      await page.getByRole('button', { name: 'Connection settings' }).click();
      await page.getByRole('dialog').waitFor();
    },
  },
  'room-list': { view: 'list', ready: firstFile },
  'room-list-selected': {
    view: 'list',
    ready: async (page) => {
      await firstFile(page);
      await page.locator('[data-file-id="f2"]').first().click();
      await page.locator('[data-file-id="f3"]').first().click({ modifiers: ['Shift'] });
    },
  },
  'room-grid': { view: 'grid', ready: firstFile },
  'room-column': {
    view: 'column',
    ready: async (page) => {
      await firstFile(page);
      await page.locator('.column-pane [data-folder-path="a"]').click();
      await page.locator('[data-file-id="f4"]').first().click();
    },
  },
  'room-menu': {
    view: 'list',
    ready: async (page) => {
      await firstFile(page);
      await page.locator('[data-file-id="f2"]').first().click({ button: 'right' });
      await page.getByRole('menu').waitFor();
    },
  },
  'room-inspector': {
    view: 'grid',
    ready: async (page) => {
      await firstFile(page);
      await page.locator('[data-file-id="f1"]').first().click();
      const show = page.getByRole('button', { name: 'Show inspector' });
      if (await show.count()) await show.click();
    },
  },
  drawer: {
    view: 'list',
    queue: QUEUE,
    ready: async (page) => {
      await firstFile(page);
      await page.locator('.transfer-job-card').nth(2).waitFor();
      await page.getByRole('button', { name: 'Show file progress' }).first().click();
      await page.locator('.transfer-file-list').first().waitFor();
    },
  },
  'drawer-collapsed': {
    view: 'list',
    queue: QUEUE,
    ready: async (page) => {
      await firstFile(page);
      await page.locator('.transfer-job-card').first().waitFor();
      await page.locator('.transfer-drawer-toggle').click();
      await page.locator('.transfer-drawer-collapsed').waitFor();
    },
  },
  'new-folder': {
    view: 'list',
    ready: async (page) => {
      await firstFile(page);
      await page.getByRole('button', { name: 'New folder' }).click();
      await page.locator('.new-folder-dialog').waitFor();
    },
  },
  preview: {
    view: 'list',
    ready: async (page) => {
      await firstFile(page);
      await page.locator('[data-file-id="f3"]').first().dblclick();
      await page.locator('.preview-dialog').waitFor();
    },
  },
  'folded-path': {
    view: 'column',
    files: [...FILES, { id: 'f9', originalName: 'deep-render.mov', folderPath: DEEP, fileSize: '10', mediaKind: 'video' }],
    folders: [...FOLDERS, ...DEEP_PATHS],
    ready: async (page) => {
      await firstFile(page);
      for (const path of DEEP_PATHS) await page.click(`.column-pane [data-folder-path="${path}"]`);
      await page.locator('[data-file-id="f9"]').first().waitFor();
      await page.locator('.breadcrumb-more').click();
      await page.locator('.breadcrumb-menu').waitFor();
    },
  },
  'download-dialog': {
    scene: 'download-dialog',
    ready: async (page) => {
      await page.getByText('Download destination').waitFor();
      await page.evaluate(() => window.__scene.setProps({ destination: '/b', recentDirs: ['/a', '/b'] }));
      await page.locator('.download-recent-dir-active').waitFor();
    },
  },
  'launch-panel': {
    scene: 'launch-panel',
    ready: (page) => page.locator('.download-browser-panel').waitFor(),
  },
  settings: {
    view: 'list',
    ready: async (page) => {
      await firstFile(page);
      await page.getByRole('button', { name: 'Transfer settings' }).click();
      await page.getByRole('dialog', { name: 'Transfer settings' }).waitFor();
    },
  },
};

// Every element's computed style, keyed by its place in the tree: catches a change the pictures
// cannot show (a colour under a hover, a property of a hidden element).
function computedStyles() {
  const out = {};
  const walk = (el, path) => {
    for (const pseudo of [null, '::before', '::after', '::placeholder']) {
      const cs = getComputedStyle(el, pseudo);
      if (pseudo && pseudo !== '::placeholder' && cs.content === 'none') continue;
      if (pseudo === '::placeholder' && !('placeholder' in el)) continue;
      const props = {};
      for (let i = 0; i < cs.length; i += 1) props[cs[i]] = cs.getPropertyValue(cs[i]);
      out[pseudo ? path + pseudo : path] = props;
    }
    [...el.children].forEach((child, i) => walk(child, `${path}>${child.tagName.toLowerCase()}${child.className && typeof child.className === 'string' ? `.${child.className.trim().split(/\s+/).join('.')}` : ''}[${i}]`));
  };
  walk(document.documentElement, 'html');
  return out;
}

// The decoded pixels of an 8-bit RGB or RGBA PNG, as Chromium writes them.
function decodePng(buf) {
  let pos = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const idat = [];
  while (pos < buf.length) {
    const len = buf.readUInt32BE(pos);
    const type = buf.toString('latin1', pos + 4, pos + 8);
    const data = buf.subarray(pos + 8, pos + 8 + len);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      if (data[8] !== 8) throw new Error(`bit depth ${data[8]}`);
      channels = { 2: 3, 6: 4 }[data[9]];
      if (!channels) throw new Error(`colour type ${data[9]}`);
    } else if (type === 'IDAT') idat.push(data);
    pos += 12 + len;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const px = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y += 1) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x += 1) {
      const a = x >= channels ? px[y * stride + x - channels] : 0;
      const b = y > 0 ? px[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? px[(y - 1) * stride + x - channels] : 0;
      let v = line[x];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      px[y * stride + x] = v & 0xff;
    }
  }
  return { width, height, channels, px };
}

function differingPixels(a, b) {
  const pa = decodePng(a);
  const pb = decodePng(b);
  if (pa.width !== pb.width || pa.height !== pb.height) return Number.MAX_SAFE_INTEGER;
  let n = 0;
  for (let i = 0; i < pa.width * pa.height; i += 1) {
    for (let k = 0; k < Math.min(pa.channels, pb.channels); k += 1) {
      if (pa.px[i * pa.channels + k] !== pb.px[i * pb.channels + k]) {
        n += 1;
        break;
      }
    }
  }
  return n;
}

// A picture taken twice in a row the same, so nothing is still settling.
async function steadyShot(page) {
  let last = await page.screenshot({ type: 'png', animations: 'disabled', caret: 'hide' });
  for (let i = 0; i < 20; i += 1) {
    await new Promise((ok) => setTimeout(ok, 150));
    const next = await page.screenshot({ type: 'png', animations: 'disabled', caret: 'hide' });
    if (next.equals(last)) return next;
    last = next;
  }
  throw new Error('the page did not settle');
}

async function shoot(h, viewport, screen) {
  const commands =
    screen.commands ??
    accountCommands(ROOMS, {
      list_manifest: manifest({ files: screen.files ?? FILES, folders: screen.folders ?? FOLDERS }),
      ...(screen.queue ? { queue_status: screen.queue } : {}),
    });
  const t = await h.open({
    ...(screen.scene ? { scene: screen.scene } : { path: '/' }),
    commands,
    viewport,
    clock: true,
    storage: screen.view ? { local: { 'file-view-mode': screen.view } } : {},
  });
  await screen.ready(t.page);
  await t.page.mouse.move(viewport.width - 1, viewport.height - 1);
  const png = await steadyShot(t.page);
  const styles = await t.page.evaluate(computedStyles);
  t.assertClean();
  await t.close();
  return { png, styles };
}

function styleChanges(before, after) {
  const changed = [];
  for (const key of new Set([...Object.keys(before), ...Object.keys(after)])) {
    if (!before[key] || !after[key]) {
      changed.push(`${key}: ${before[key] ? 'gone' : 'new'}`);
      continue;
    }
    for (const prop of Object.keys(before[key])) {
      if (before[key][prop] !== after[key][prop]) changed.push(`${key} ${prop}: ${before[key][prop]} -> ${after[key][prop]}`);
    }
  }
  return changed;
}

// Chromium's software raster now and then draws a few edge pixels of an icon or a rounded border
// a shade apart from one run to the next, on unchanged code too. Saving again keeps each new
// picture of the unchanged code as a variant; a screen counts as the same when a picture of it
// matches one variant to the pixel, and one that differs is taken again.
const ATTEMPTS = 4;

function variants(folder, id) {
  const out = [];
  for (let n = 1; ; n += 1) {
    const file = join(folder, n === 1 ? `${id}.png` : `${id}.${n}.png`);
    if (!existsSync(file)) return out;
    out.push(readFileSync(file));
  }
}

mkdirSync(dir, { recursive: true });
const h = await startHarness();
let same = 0;
let total = 0;
const faults = [];
try {
  for (const viewport of VIEWPORTS) {
    for (const [name, screen] of Object.entries(SCREENS)) {
      if (only && !new RegExp(only).test(name)) continue;
      const id = `${name}-${viewport.width}x${viewport.height}`;
      total += 1;
      const pngFile = join(dir, `${id}.png`);
      const jsonFile = join(dir, `${id}.json`);
      if (mode === 'save') {
        const { png, styles } = await shoot(h, viewport, screen);
        const known = variants(dir, id);
        if (known.some((v) => v.equals(png))) {
          console.log(`known ${id}`);
        } else {
          writeFileSync(known.length ? join(dir, `${id}.${known.length + 1}.png`) : pngFile, png);
          console.log(`saved ${id}${known.length ? ` as variant ${known.length + 1}` : ''}`);
        }
        if (!existsSync(jsonFile)) writeFileSync(jsonFile, JSON.stringify(styles));
        continue;
      }
      if (!existsSync(pngFile)) {
        faults.push(`${id}: no baseline`);
        continue;
      }
      const bases = variants(dir, id);
      const before = JSON.parse(readFileSync(jsonFile, 'utf8'));
      let report = '';
      for (let attempt = 1; attempt <= ATTEMPTS; attempt += 1) {
        const { png, styles } = await shoot(h, viewport, screen);
        const pixels = bases.some((b) => b.equals(png)) ? 0 : Math.min(...bases.map((b) => differingPixels(b, png)));
        const changed = styleChanges(before, styles);
        if (pixels === 0 && changed.length === 0) {
          report = '';
          console.log(`same ${id}${attempt > 1 ? ` (attempt ${attempt})` : ''}`);
          break;
        }
        writeFileSync(join(dir, `${id}.after.png`), png);
        report = [`${id}: ${pixels} pixels differ, ${changed.length} computed values differ`, ...changed.slice(0, 20).map((l) => `  ${l}`)].join('\n');
        if (changed.length > 0) break;
      }
      if (report) faults.push(report);
      else same += 1;
    }
  }
} finally {
  await h.stop();
}
if (mode === 'compare') {
  console.log(`${same} of ${total} screens identical`);
  for (const line of faults) console.log(line);
  process.exit(faults.length ? 1 : 0);
}
