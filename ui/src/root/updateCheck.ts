// The answer of check_for_updates as the banner reads it, and the banner's line.
export interface UpdateCheckResult {
  available?: boolean;
  currentVersion?: string | null;
  latestVersion?: string | null;
}

export function updateBannerText(result: UpdateCheckResult): string {
  const current = result.currentVersion;
  const known = typeof current === 'string' && current !== '';
  return `v${result.latestVersion ?? ''} available${known ? ` (you have v${current})` : ''}`;
}
