// The contract between the page and the native commands, in one place for review.
//
// CONTRACT lists every command the page invokes and the argument keys it sends ("input.roomId" is
// the key roomId inside the record argument input; a trailing "?" marks a key the page may leave
// out). Three checks keep it honest:
//   1. the table agrees with the native command table and its input records (app/commands);
//   2. every invokeCommand call written with literal arguments in ui/src matches its row;
//   3. the page's answer readers take answers in the native writers' exact shape.
// A change on either side that breaks the contract fails here instead of at run time.
import { readFileSync, readdirSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

import { describe, expect, it } from 'vitest';

import { listingFromAnswer } from '../../src/files/folderModel';
import { normalizeTransferSettings } from '../../src/services/transferSettings';
import {
  readClaimAnswer,
  readLoginAnswer,
  readRestoreAnswer,
  readZeziLoginAnswer,
} from '../../src/session/answers';
import { blankRow, readDownloadAnswer, readUploadAnswer } from '../../src/transfers/enqueue';
import { mergeProgressEvent, readQueueStatus, rebuildRows } from '../../src/transfers/merge';

interface Row {
  command: string;
  sends: string[];
  answer: string;
}

const CONTRACT: Row[] = [
  { command: 'restore_session', sends: [], answer: '{restored, sessionType, label, email, resumedTransfers}' },
  { command: 'login', sends: ['input.email', 'input.password', 'input.remember'], answer: '{requires2FA, pendingToken, user}' },
  { command: 'verify_2fa', sends: ['input.pendingToken', 'input.code', 'input.remember'], answer: 'ignored' },
  // The native readers take the link under "zezi".
  { command: 'resolve_zezi', sends: ['input.zezi'], answer: '{requiresPassword, ...}' },
  { command: 'login_zezi', sends: ['input.zezi', 'input.password?'], answer: '{actor, label, storageBackend}' },
  {
    command: 'claim_lanternwick_launch',
    sends: ['input.server', 'input.launchToken', 'input.enqueueDownload'],
    answer: '{claim, jobId, transferIds}',
  },
  { command: 'logout', sends: [], answer: 'ignored' },
  { command: 'current_deep_zezi_intents', sends: [], answer: 'list of intents' },
  { command: 'get_backend_settings', sends: [], answer: '{serverUrl, defaultServerUrl, isDefault}' },
  { command: 'set_backend_settings', sends: ['input.serverUrl'], answer: '{serverUrl, defaultServerUrl, isDefault}' },
  { command: 'get_log_path', sends: [], answer: 'path text' },
  { command: 'reveal_log_folder', sends: [], answer: 'ignored' },
  { command: 'list_rooms', sends: [], answer: '{rooms}' },
  { command: 'list_manifest', sends: ['roomId', 'folder?'], answer: '{files, folders, hasMore, ...}' },
  { command: 'rename_file', sends: ['roomId', 'mediaId', 'newName'], answer: '{displayName, originalName}' },
  { command: 'get_preview_url', sends: ['roomId', 'mediaId'], answer: 'address text' },
  { command: 'queue_status', sends: [], answer: '{jobs, transfers}' },
  {
    command: 'enqueue_download',
    sends: ['input.roomId', 'input.mediaIds', 'input.destinationDir', 'input.label?'],
    answer: '{jobId, transferIds}',
  },
  {
    command: 'enqueue_upload_many',
    sends: ['input.roomId', 'input.paths', 'input.folderPath?', 'input.label?'],
    answer: '{jobId, label, queued, failed}',
  },
  { command: 'pause_transfer', sends: ['transferId'], answer: 'ignored' },
  { command: 'resume_transfer', sends: ['transferId'], answer: 'ignored' },
  { command: 'cancel_transfer', sends: ['transferId'], answer: 'ignored' },
  { command: 'clear_completed_transfers', sends: [], answer: 'ignored' },
  { command: 'retry_all_failed', sends: [], answer: 'count' },
  {
    command: 'set_transfer_settings',
    sends: [
      'settings.maxConcurrentDownloads',
      'settings.maxConcurrentUploads',
      'settings.downloadBandwidthLimitBps',
      'settings.uploadBandwidthLimitBps',
    ],
    answer: 'the settings',
  },
  { command: 'pick_upload_files', sends: [], answer: 'list of paths' },
  { command: 'pick_upload_folders', sends: [], answer: 'list of paths' },
  { command: 'pick_download_directory', sends: ['defaultPath'], answer: 'path text or null' },
  { command: 'default_download_directory', sends: [], answer: 'path text' },
  { command: 'check_for_updates', sends: [], answer: '{available, currentVersion, latestVersion, ...}' },
  { command: 'install_update', sends: [], answer: 'ignored' },
];

const rowOf = new Map(CONTRACT.map((row) => [row.command, row]));
const repoDir = fileURLToPath(new URL('../../../', import.meta.url));
const srcDir = fileURLToPath(new URL('../../src', import.meta.url));

// ---- The native side, read from its sources

interface NativeArg {
  key: string;
  required: boolean;
  record?: string;
}

function nativeCommands(): Map<string, NativeArg[]> {
  const table = readFileSync(join(repoDir, 'app/commands/groups/command_table.cpp'), 'utf8');
  const specs = new Map<string, NativeArg[]>();
  for (const m of table.matchAll(/constexpr std::array(?:<ArgSpec, 0>)? (k\w+)\{([^;]*)\};/g)) {
    const args: NativeArg[] = [];
    for (const a of m[2].matchAll(/(optional_)?(text|record<(\w+)>)\("(\w+)"\)|ArgSpec\{"(\w+)", ArgKind::(k\w+)\}/g)) {
      if (a[5]) args.push({ key: a[5], required: !a[6].startsWith('kOptional') });
      else args.push({ key: a[4], required: !a[1], record: a[3] });
    }
    specs.set(m[1], args);
  }
  const rows = new Map<string, NativeArg[]>();
  for (const m of table.matchAll(/\{"(\w+)", M::k\w+, (k\w+),/g)) rows.set(m[1], specs.get(m[2]) ?? []);
  return rows;
}

// Record name -> field key -> required. Optional members and flags (true when absent) may be left out.
function nativeRecords(): Map<string, Map<string, boolean>> {
  const text = readFileSync(join(repoDir, 'app/commands/call/command_inputs.h'), 'utf8');
  const members = new Map<string, Map<string, boolean>>();
  for (const m of text.matchAll(/struct (\w+) \{([^}]*)\};/g)) {
    const fields = new Map<string, boolean>();
    for (const f of m[2].matchAll(/^\s*([\w:<>]+) (\w+)(?: = [^;]+)?;/gm)) {
      fields.set(f[2], !f[1].startsWith('std::optional') && f[1] !== 'bool');
    }
    members.set(m[1], fields);
  }
  const records = new Map<string, Map<string, boolean>>();
  for (const m of text.matchAll(/struct InputRecord<(\w+)> \{([\s\S]*?)\n\};/g)) {
    const keys = new Map<string, boolean>();
    for (const f of m[2].matchAll(/input_field\(\s*"(\w+)",\s*&\w+::(\w+)\)/g)) {
      keys.set(f[1], members.get(m[1])?.get(f[2]) ?? true);
    }
    records.set(m[1], keys);
  }
  return records;
}

describe('the contract table against the native commands', () => {
  const commands = nativeCommands();
  const records = nativeRecords();

  it('reads the native sources', () => {
    expect(commands.get('enqueue_download')).toEqual([{ key: 'input', required: true, record: 'DownloadInput' }]);
    expect(records.get('DownloadInput')).toEqual(
      new Map([['roomId', true], ['mediaIds', true], ['destinationDir', true], ['label', false]]),
    );
  });

  it.each(CONTRACT)('$command: every key sent is read, every required key is sent', ({ command, sends }) => {
    const args = commands.get(command);
    expect(args, `no native command ${command}`).toBeDefined();
    const sent = sends.map((path) => ({ path: path.replace(/\?$/, ''), always: !path.endsWith('?') }));
    const problems: string[] = [];
    for (const { path } of sent) {
      const [top, inner] = path.split('.');
      const arg = args!.find((a) => a.key === top);
      if (!arg) problems.push(`${path}: not read`);
      else if (inner !== undefined && !records.get(arg.record ?? '')?.has(inner)) problems.push(`${path}: not a field`);
      else if (inner === undefined && arg.record) problems.push(`${path}: a record, sent as a value`);
    }
    for (const arg of args!) {
      const always = (p: string) => sent.some((s) => s.always && s.path === p);
      if (arg.required && !always(arg.key) && !sent.some((s) => s.always && s.path.startsWith(`${arg.key}.`))) {
        problems.push(`${arg.key}: required, not always sent`);
      }
      for (const [field, required] of arg.record ? (records.get(arg.record) ?? []) : []) {
        if (required && !always(`${arg.key}.${field}`)) problems.push(`${arg.key}.${field}: required, not always sent`);
      }
    }
    expect(problems).toEqual([]);
  });
});

// ---- The page's call sites

interface CallSite {
  where: string;
  command: string;
  args: string | null;
}

function sourceFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sourceFiles(path);
    return /\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

// The argument text up to the call's closing parenthesis, when it is an object literal.
function literalArgs(text: string, from: number): string | null {
  let i = from;
  while (/\s/.test(text[i])) i += 1;
  if (text[i] !== '{') return null;
  let depth = 0;
  for (let j = i; j < text.length; j += 1) {
    if (text[j] === '{') depth += 1;
    if (text[j] === '}' && --depth === 0) return text.slice(i, j + 1);
  }
  return null;
}

function callSites(): CallSite[] {
  const sites: CallSite[] = [];
  for (const file of sourceFiles(srcDir)) {
    if (file.includes(`${join('services', 'webFallback')}`)) continue;
    const text = readFileSync(file, 'utf8');
    for (const m of text.matchAll(/\binvoke(?:Command)?(?:<[^(]*?>)?\(\s*'(\w+)'\s*(,)?/g)) {
      const args = m[2] ? literalArgs(text, m.index! + m[0].length) : '{}';
      sites.push({ where: `${relative(srcDir, file)}: ${m[1]}`, command: m[1], args });
    }
  }
  return sites;
}

// The key paths of an object literal: shorthand and "key: value"; a nested literal gives "key.inner".
function keyPaths(literal: string, prefix = ''): string[] {
  const body = literal.trim().slice(1, -1);
  const parts: string[] = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i <= body.length; i += 1) {
    const c = body[i];
    if (c === '{' || c === '[' || c === '(') depth += 1;
    if (c === '}' || c === ']' || c === ')') depth -= 1;
    if ((c === ',' && depth === 0) || i === body.length) {
      if (body.slice(start, i).trim() !== '') parts.push(body.slice(start, i).trim());
      start = i + 1;
    }
  }
  return parts.flatMap((part) => {
    const colon = part.indexOf(':');
    const key = (colon < 0 ? part : part.slice(0, colon)).trim();
    const value = colon < 0 ? '' : part.slice(colon + 1).trim();
    return value.startsWith('{') ? keyPaths(value, `${prefix}${key}.`) : [`${prefix}${key}`];
  });
}

describe('the call sites in ui/src', () => {
  const sites = callSites();

  it('finds the calls', () => {
    expect(sites.map((s) => s.command)).toEqual(expect.arrayContaining(['login', 'list_manifest', 'enqueue_download']));
  });

  it('invoke only commands of the contract', () => {
    expect(sites.filter((s) => !rowOf.has(s.command)).map((s) => s.where)).toEqual([]);
  });

  // Calls whose command is a variable: the file must name each command it may pass.
  const DYNAMIC: Record<string, string[]> = {
    'browser/FileBrowser.tsx': ['pick_upload_files', 'pick_upload_folders'],
    'transfers/useTransfers.ts': ['pause_transfer', 'resume_transfer', 'cancel_transfer'],
  };

  it('pass variable command names only where the contract expects them', () => {
    const found: string[] = [];
    for (const file of sourceFiles(srcDir)) {
      const text = readFileSync(file, 'utf8');
      if (/\binvokeCommand(?:<[^(]*?>)?\(\s*[A-Za-z_]\w*\s*[,)]/.test(text)) found.push(relative(srcDir, file));
    }
    expect(found.sort()).toEqual(Object.keys(DYNAMIC).sort());
    for (const [file, commands] of Object.entries(DYNAMIC)) {
      const text = readFileSync(join(srcDir, file), 'utf8');
      for (const command of commands) {
        expect(rowOf.has(command)).toBe(true);
        expect(text.includes(`'${command}'`), `${file} names ${command}`).toBe(true);
      }
    }
  });

  it('send the keys of the contract when written literally', () => {
    const problems = sites.flatMap((site) => {
      if (site.args === null) return [];
      const row = rowOf.get(site.command);
      if (!row) return [];
      const allowed = row.sends.map((p) => p.replace(/\?$/, ''));
      const written = keyPaths(site.args);
      // A key whose value is held in a variable (such as {input}) stands for its whole record.
      const covers = (key: string, path: string) => path === key || path.startsWith(`${key}.`);
      const unknown = written.filter((k) => !allowed.some((p) => covers(k, p)));
      const missing = row.sends
        .filter((p) => !p.endsWith('?'))
        .filter((p) => !written.some((k) => covers(k, p)));
      return [...unknown.map((k) => `${site.where}: sends ${k}`), ...missing.map((k) => `${site.where}: lacks ${k}`)];
    });
    expect(problems).toEqual([]);
  });
});

// ---- The answers, in the shape the native writers give them (keys in byte order, nulls written)

describe('the answer readers take the native shapes', () => {
  it('session answers', () => {
    expect(readRestoreAnswer({ label: 'Dailies', restored: true, resumedTransfers: 2, roomId: 'r1', sessionType: 'zezi' }))
      .toEqual({ sessionType: 'zezi', label: 'Dailies', email: '', resumedTransfers: 2 });
    expect(readRestoreAnswer({ email: null, restored: true, resumedTransfers: 0, sessionType: 'account' }))
      .toEqual({ sessionType: 'account', label: '', email: null, resumedTransfers: 0 });
    expect(readRestoreAnswer({ restored: false })).toBeNull();
    expect(readLoginAnswer({ pendingToken: 'p1', requires2FA: true, user: null }))
      .toEqual({ requires2FA: true, pendingToken: 'p1' });
    expect(readLoginAnswer({ pendingToken: null, requires2FA: null, user: { email: 'a@b.c', id: 'u', role: 'x' } }))
      .toEqual({ requires2FA: false });
    const actor = {
      canDownload: true, canUpload: false, kind: 'link', reviewRoomId: null, role: 'viewer',
      roomId: 'r1', scopeKey: 'k', scopeType: 'room', subroomId: null,
    };
    expect(readZeziLoginAnswer({ actor, label: 'Cut 3', storageBackend: null }))
      .toEqual({ roomId: 'r1', actor, label: 'Cut 3', storageBackend: 'bunny' });
    const claim = {
      displayFolderPath: null, folderPath: 'a/b', label: 'Reel', mediaIds: ['m1'],
      reviewRoomId: 'rv', roomId: 'r1', storageBackend: 'r2',
    };
    expect(readClaimAnswer({ claim, jobId: null, transferIds: [] })).toEqual({ claim, label: 'Reel' });
  });

  it('transfer answers and the progress event', () => {
    const transfer = {
      attempts: 1, error: null, fileName: 'a.mov', folderPath: null, id: 't1', jobId: 'j1', kind: 'download',
      lastRetryAt: null, localPath: '/d/a.mov', mediaId: 'm1', remoteId: null, roomId: 'r1',
      sourceModifiedNs: null, state: 'running', storageBackend: 'r2', totalBytes: 100,
      transferStrategy: 'chunked', transferredBytes: 40, updatedAt: '2026-01-01T00:00:00Z',
    };
    const job = {
      createdAt: 'c', destinationPath: '/d', folderPath: null, id: 'j1', kind: 'download',
      label: 'Reel', roomId: 'r1', updatedAt: 'u',
    };
    const polled = readQueueStatus({ jobs: [job], transfers: [transfer] });
    expect(polled.jobs).toEqual([{ ...job, kind: 'download' }]);
    const [row] = rebuildRows([], polled.transfers);
    expect(row).toMatchObject({ id: 't1', jobId: 'j1', direction: 'download', state: 'running', transferredBytes: 40, totalBytes: 100, attempts: 1 });

    // Progress events use snake_case keys and capitalised states.
    const event = {
      transfer_id: 't1', state: 'Running', bytes_transferred: 60, total_bytes: 100, speed_bps: 10,
      eta_seconds: 4, chunks_completed: 3, chunks_total: 5,
    };
    expect(mergeProgressEvent([row], event)[0]).toMatchObject({ transferredBytes: 60, speedBps: 10, etaSeconds: 4 });

    expect(readDownloadAnswer({ jobId: 'j1', transferIds: ['t1', 't2'] })).toEqual({ jobId: 'j1', transferIds: ['t1', 't2'] });
    expect(readUploadAnswer({
      failed: [{ error: 'not a regular file', path: '/x' }], jobId: 'j2', label: 'Uploads',
      queued: [{ folderPath: 'f', path: '/a.mov', transferId: 't3' }],
    })).toEqual({
      jobId: 'j2', label: 'Uploads',
      queued: [{ transferId: 't3', path: '/a.mov', folderPath: 'f' }],
      failed: [{ path: '/x', error: 'not a regular file' }],
    });
    expect(blankRow('t3', {}).id).toBe('t3');
  });

  it('the manifest and the settings answer', () => {
    const file = {
      createdAt: null, displayFolderPath: null, displayName: null, fileSize: '1073741824', folderPath: 'a',
      id: 'm1', mediaKind: 'video', originalBunnyStatus: null, originalName: 'a.mov', sha256: null,
      storagePath: null, thumbnailUrl: null, updatedAt: 'u',
    };
    const folder = { ancestorIds: [], createdAt: null, id: 'f1', name: 'b', parentId: 'f0', path: '/a/b/', updatedAt: null };
    expect(listingFromAnswer({
      files: [file], folders: [folder], generatedAt: 'g', hasMore: true, nextCursor: 'c',
      room: { canDownload: true, canUpload: true, reviewRoomId: 'rv', role: null, roomId: 'r1', roomName: 'R', storageBackend: null },
    })).toEqual({ files: [file], folders: ['a/b'], truncated: true });
    const settings = { maxConcurrentDownloads: 8, maxConcurrentUploads: 2, downloadBandwidthLimitBps: null, uploadBandwidthLimitBps: 5_000_000 };
    expect(normalizeTransferSettings(settings)).toEqual(settings);
  });
});
