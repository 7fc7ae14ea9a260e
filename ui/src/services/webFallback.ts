// Outside the desktop application the front end answers the commands itself: the session, room,
// file and download-plan commands call the service's HTTP API directly, the rest answer fixed
// values or fail with a plain error. Nothing here runs inside the desktop application.
import { ClientCommandError, UPLOADS_UNAVAILABLE_TEXT } from './errors';
import {
  BACKEND_SERVER_URL_KEY,
  DEFAULT_SERVER_ORIGIN,
  currentServerOrigin,
  normalizeServerUrl,
} from './serverUrl';
import { removeStored, writeStored } from './storage';
import { API_PREFIX, apiFetch, encodePathSegment, jsonBody } from './webFallbackApi';
import {
  type Args,
  claimLanternwickLaunch,
  createRoomSession,
  inputOf,
  login,
  loginZezi,
  logout,
  resolveZezi,
  restoreWebSession,
  verify2fa,
} from './webFallbackSession';
import { clearTokens, purgeStoredTokens } from './webFallbackTokens';

export { apiFetch } from './webFallbackApi';
export { restoreWebSession } from './webFallbackSession';

// Tokens that older versions kept in local storage are dropped as soon as the page starts.
purgeStoredTokens();

const DESKTOP_RUNTIME_NAME = 'Lanternwick desktop';

const SYNC_UNAVAILABLE = 'Folder sync is not available in Lanternwick v1.';
const FILE_ACTION_UNAVAILABLE = 'This file action is not available in Lanternwick v1.';
const REPORTS_UNAVAILABLE = 'Reports are not available in Lanternwick v1.';

const SYNC_COMMANDS = [
  'add_watch',
  'remove_watch',
  'update_watch',
  'sync_now',
  'sync_status',
  'list_conflicts',
  'resolve_conflict',
  'pick_watch_folder',
];
const FILE_ACTION_COMMANDS = ['rename_file', 'get_preview_url'];
const REPORT_COMMANDS = [
  'get_report',
  'get_daily_bandwidth',
  'export_report_csv',
  'export_report_json',
  'list_transfer_records',
  'build_support_bundle_cmd',
];

function backendSettingsView(serverUrl: string) {
  return { serverUrl, defaultServerUrl: DEFAULT_SERVER_ORIGIN, isDefault: serverUrl === DEFAULT_SERVER_ORIGIN };
}

function setBackendSettings(args: Args) {
  const input = inputOf(args);
  const raw = input.serverUrl ?? args.serverUrl;
  let origin: string;
  try {
    origin = normalizeServerUrl(raw === undefined || raw === null ? '' : String(raw));
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error);
    throw new ClientCommandError('set_backend_settings', message, message);
  }
  if (origin === DEFAULT_SERVER_ORIGIN) removeStored(BACKEND_SERVER_URL_KEY);
  else writeStored(BACKEND_SERVER_URL_KEY, origin);
  // Tokens of one server mean nothing to another.
  clearTokens();
  return backendSettingsView(origin);
}

function roomPath(roomId: unknown, rest: string, label: string): string {
  return `${API_PREFIX}/rooms/${encodePathSegment(roomId, label)}/${rest}`;
}

function withQuery(path: string, params: URLSearchParams): string {
  const query = params.toString();
  return query === '' ? path : `${path}?${query}`;
}

const isNonBlankText = (value: unknown): value is string => typeof value === 'string' && value.trim() !== '';
const isNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

function listFiles(args: Args): Promise<unknown> {
  const input = inputOf(args);
  const params = new URLSearchParams();
  if (isNumber(input.page)) params.set('page', String(input.page));
  if (isNumber(input.pageSize)) params.set('pageSize', String(input.pageSize));
  if (isNonBlankText(input.folder)) params.set('folder', input.folder);
  if (isNonBlankText(input.query)) params.set('query', input.query);
  return apiFetch(withQuery(roomPath(input.roomId, 'files', 'list_files'), params), { method: 'GET' }, true, 'list_files');
}

function listManifest(args: Args): Promise<unknown> {
  const params = new URLSearchParams();
  if (isNonBlankText(args.folder)) params.set('folder', args.folder);
  return apiFetch(withQuery(roomPath(args.roomId, 'manifest', 'list_manifest'), params), { method: 'GET' }, true, 'list_manifest');
}

function enqueueDownload(args: Args): Promise<unknown> {
  const { roomId, mediaIds } = inputOf(args);
  return apiFetch(
    `${API_PREFIX}/downloads/create`,
    { method: 'POST', body: jsonBody({ roomId, mediaIds }) },
    true,
    'enqueue_download',
  );
}

function echoTransferSettings(args: Args) {
  const s = (args.settings !== null && typeof args.settings === 'object' ? args.settings : {}) as Args;
  const limit = (value: unknown) => (value ? value : null);
  return {
    maxConcurrentDownloads: Number(s.maxConcurrentDownloads) || 5,
    maxConcurrentUploads: Number(s.maxConcurrentUploads) || 3,
    downloadBandwidthLimitBps: limit(s.downloadBandwidthLimitBps),
    uploadBandwidthLimitBps: limit(s.uploadBandwidthLimitBps),
  };
}

export async function invokeWebFallback(command: string, args: Args = {}): Promise<unknown> {
  switch (command) {
    case 'health':
      return apiFetch(`${API_PREFIX}/health`, { method: 'GET' }, false, 'health');
    case 'get_backend_settings':
      return backendSettingsView(currentServerOrigin());
    case 'set_backend_settings':
      return setBackendSettings(args);
    case 'default_download_directory':
      return '~/Downloads';
    case 'pick_download_directory':
    case 'pick_upload_folders':
      throw new Error(`Folder picker requires the desktop app (${DESKTOP_RUNTIME_NAME})`);
    case 'pick_upload_files':
      throw new Error(`File picker requires the desktop app (${DESKTOP_RUNTIME_NAME})`);
    case 'restore_session':
      return restoreWebSession();
    case 'login':
      return login(args);
    case 'verify_2fa':
      return verify2fa(args);
    case 'resolve_zezi':
      return resolveZezi(args);
    case 'login_zezi':
      return loginZezi(args);
    case 'create_room_session':
      return createRoomSession(args);
    case 'claim_lanternwick_launch':
      return claimLanternwickLaunch(args);
    case 'current_lanternwick_claim':
      return null;
    case 'current_deep_zezi_intents':
      return [];
    case 'logout':
      return logout();
    case 'list_rooms':
      return apiFetch(`${API_PREFIX}/rooms`, { method: 'GET' }, true, 'list_rooms');
    case 'list_files':
      return listFiles(args);
    case 'list_manifest':
      return listManifest(args);
    case 'enqueue_download':
      return enqueueDownload(args);
    case 'enqueue_upload':
    case 'enqueue_upload_many':
      throw new Error(UPLOADS_UNAVAILABLE_TEXT);
    case 'queue_status':
      return [];
    case 'get_transfer_settings':
      return { maxConcurrentDownloads: 5, maxConcurrentUploads: 3, downloadBandwidthLimitBps: null, uploadBandwidthLimitBps: null };
    case 'set_transfer_settings':
      return echoTransferSettings(args);
    case 'retry_all_failed':
      return 0;
    case 'get_transfer_errors':
      return [];
    case 'get_log_path':
      return '';
    case 'get_network_status':
      return { online: 'online', circuit: 'closed' };
    default:
      if (SYNC_COMMANDS.includes(command)) throw new Error(SYNC_UNAVAILABLE);
      if (FILE_ACTION_COMMANDS.includes(command)) throw new Error(FILE_ACTION_UNAVAILABLE);
      if (REPORT_COMMANDS.includes(command)) throw new Error(REPORTS_UNAVAILABLE);
      throw new Error(`Unsupported command in web fallback: ${command}`);
  }
}
