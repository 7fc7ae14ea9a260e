// Sizes and rates in steps of 1024 bytes, as the drawer and the file views show them. The digits
// are the same in every locale ("1.50 KB"), as the rest of the interface is English.
import { numberFormat } from './intlCache';

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'] as const;

const fixed = (digits: number) =>
  numberFormat('en-US', { minimumFractionDigits: digits, maximumFractionDigits: digits, useGrouping: false });
const DIGITS = [fixed(0), fixed(1), fixed(2)] as const;

export function formatBytes(value: number): string {
  if (!Number.isFinite(value) || value <= 0) return '0 B';
  let amount = value;
  let unit = 0;
  // "TB" is the last unit, so very large values stay in TB (1024 TB and more).
  while (amount >= 1024 && unit < UNITS.length - 1) {
    amount /= 1024;
    unit += 1;
  }
  const digits = amount >= 100 ? 0 : amount >= 10 ? 1 : 2;
  return `${DIGITS[digits].format(amount)} ${UNITS[unit]}`;
}

export function formatSpeed(bytesPerSecond: number): string {
  if (!Number.isFinite(bytesPerSecond) || bytesPerSecond <= 0) return '--';
  return `${formatBytes(bytesPerSecond)}/s`;
}
