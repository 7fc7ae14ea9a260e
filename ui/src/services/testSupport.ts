// Unit-test stand-ins for the browser objects the service layer reads (Vitest runs in Node, where
// there is no window): Web Storage kept in memory, and optionally the shell's message handler.
import { vi } from 'vitest';

export class MemoryStorage implements Storage {
  private readonly items = new Map<string, string>();
  get length(): number {
    return this.items.size;
  }
  clear(): void {
    this.items.clear();
  }
  getItem(key: string): string | null {
    return this.items.get(key) ?? null;
  }
  key(index: number): string | null {
    return [...this.items.keys()][index] ?? null;
  }
  removeItem(key: string): void {
    this.items.delete(key);
  }
  setItem(key: string, value: string): void {
    this.items.set(key, String(value));
  }
  entries(): Record<string, string> {
    return Object.fromEntries(this.items);
  }
}

export interface FakeWindow {
  localStorage: MemoryStorage;
  sessionStorage: MemoryStorage;
  // The shell's answer to one call: JSON text, or a thrown failure text.
  bridge?: (cmd: string, args: Record<string, unknown>) => unknown;
  calls: { cmd: string; args: Record<string, unknown> }[];
}

// Installs a window for the current test; vi.unstubAllGlobals() removes it.
export function stubWindow(options: { desktop?: FakeWindow['bridge'] } = {}): FakeWindow {
  const fake: FakeWindow = {
    localStorage: new MemoryStorage(),
    sessionStorage: new MemoryStorage(),
    bridge: options.desktop,
    calls: [],
  };
  const win: Record<string, unknown> = { localStorage: fake.localStorage, sessionStorage: fake.sessionStorage };
  if (options.desktop) {
    const answer = options.desktop;
    win.webkit = {
      messageHandlers: {
        lanternwick: {
          postMessage: async (message: { cmd: string; args: Record<string, unknown> }) => {
            fake.calls.push(message);
            return JSON.stringify(answer(message.cmd, message.args) ?? null);
          },
        },
      },
    };
  }
  vi.stubGlobal('window', win);
  return fake;
}

export interface FetchCall {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: unknown;
}

type FakeReply = { status?: number; body?: unknown; text?: string };

// Replaces fetch for the current test. The responder gets each call and answers a status with a
// JSON body (or raw text), or throws to fail the transport.
export function stubFetch(responder: (call: FetchCall) => FakeReply = () => ({ body: {} })): FetchCall[] {
  const calls: FetchCall[] = [];
  vi.stubGlobal('fetch', async (url: string, init: RequestInit = {}) => {
    const headers: Record<string, string> = {};
    new Headers(init.headers).forEach((value, key) => {
      headers[key] = value;
    });
    let body: unknown = init.body;
    if (typeof init.body === 'string') {
      try {
        body = JSON.parse(init.body) as unknown;
      } catch {
        // not JSON: kept as sent
      }
    }
    const call = { url, method: init.method ?? 'GET', headers, body };
    calls.push(call);
    const reply = responder(call);
    const text = reply.text ?? (reply.body === undefined ? '' : JSON.stringify(reply.body));
    return new Response(text, { status: reply.status ?? 200 });
  });
  return calls;
}
