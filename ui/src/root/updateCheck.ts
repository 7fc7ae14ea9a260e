// The answer of check_for_updates as the banner reads it, and the banner's line.
export interface UpdateCheckResult {
  available?: boolean;
  currentVersion?: string | null;
  latestVersion?: string | null;
}

export function updateBannerText(result: UpdateCheckResult): string {
  const current = typeof result.currentVersion === 'string' && result.currentVersion !== '' ? result.currentVersion : null;
  return `v${result.latestVersion ?? ''} available${current !== null ? ` (you have v${current})` : ''}`;
}
