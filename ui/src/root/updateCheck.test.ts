import { describe, expect, it } from 'vitest';

import { updateBannerText } from './updateCheck';

describe('updateBannerText', () => {
  it.each([
    [{ latestVersion: '1.2.0', currentVersion: '1.1.0' }, 'v1.2.0 available (you have v1.1.0)'],
    [{ latestVersion: '1.2.0', currentVersion: null }, 'v1.2.0 available'],
    [{ latestVersion: '1.2.0', currentVersion: '' }, 'v1.2.0 available'],
  ])('%j', (result, text) => expect(updateBannerText(result)).toBe(text));
});
