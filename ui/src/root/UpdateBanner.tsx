// Placeholder until the update banner is built.
export function UpdateBanner() {
  return null;
}
