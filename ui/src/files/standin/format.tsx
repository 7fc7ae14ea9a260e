// Temporary stand-in for the shared formatting helpers and file icon until they land on main.
import { File } from 'lucide-react';

export function formatBytes(value: number): string {
  if (!Number.isFinite(value) || value <= 0) return '0 B';
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let n = value;
  let i = 0;
  while (n >= 1024 && i < units.length - 1) {
    n /= 1024;
    i += 1;
  }
  const digits = n >= 100 ? 0 : n >= 10 ? 1 : 2;
  return `${n.toFixed(digits)} ${units[i]}`;
}

export function formatRelativeTime(stamp: string | null | undefined): string {
  if (!stamp) return '--';
  const t = Date.parse(stamp);
  if (Number.isNaN(t)) return '--';
  const s = Math.floor((Date.now() - t) / 1000);
  if (s < 60) return 'just now';
  if (s < 3600) return `${Math.floor(s / 60)}m ago`;
  if (s < 86400) return `${Math.floor(s / 3600)}h ago`;
  if (s < 604800) return `${Math.floor(s / 86400)}d ago`;
  return new Date(t).toLocaleDateString(undefined, { month: 'short', day: 'numeric' });
}

export function FileKindIcon({ name, size = 16 }: { name: string; size?: number }) {
  return <File size={size} aria-hidden="true" data-icon-for={name} />;
}
