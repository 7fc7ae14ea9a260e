import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';

import { buttonClassName } from './Button';
import { Input } from './Input';
import { progressNow, progressPercent } from './progress';
import { statusBadgeOf } from './statusBadgeState';

describe('statusBadgeOf', () => {
  it.each([
    ['Running', 'info', 'Running'],
    ['DOWNLOADING', 'info', 'Running'],
    ['complete', 'success', 'Completed'],
    ['error', 'error', 'Failed'],
    ['canceled', 'default', 'Cancelled'],
    ['mixed', 'warning', 'Mixed'],
    ['Queued', 'default', 'Queued'],
    ['Verifying Blocks', 'default', 'Verifying Blocks'],
    // Names of the object prototype are states like any other unknown one.
    ['constructor', 'default', 'constructor'],
    ['', 'default', ''],
    [null, 'default', ''],
  ])('%j → %s %j', (state, variant, text) => {
    expect(statusBadgeOf(state)).toEqual({ variant, text });
  });
});

describe('buttonClassName', () => {
  it.each([
    ['secondary', 'md', false, undefined, 'btn btn-secondary'],
    ['primary', 'sm', true, 'wide', 'btn btn-primary btn-sm btn-icon wide'],
    ['ghost', 'lg', false, '  ', 'btn btn-ghost btn-lg'],
  ] as const)('%s %s icon=%s %j', (variant, size, icon, extra, classes) => {
    expect(buttonClassName(variant, size, icon, extra)).toBe(classes);
  });
});

describe('progress', () => {
  it.each([
    [150, 100, 100, 100],
    [25, 50, 50, 25],
    [-5, 100, 0, 0],
    [5, 0, 0, 0],
    [5, -10, 0, 0],
    [Number.NaN, 100, 0, 0],
  ])('value %s of %s fills %s%% and reports %s', (value, max, percent, now) => {
    expect(progressPercent(value, max)).toBe(percent);
    expect(progressNow(value, max)).toBe(now);
  });
});

describe('Input', () => {
  it('binds its label to an id made from the label', () => {
    const html = renderToStaticMarkup(<Input label="Server  address" icon={<b>i</b>} className="wide" />);
    expect(html).toBe(
      '<div class="input-group"><label class="input-label" for="input-server-address">Server  address</label>' +
        '<div class="input-wrap"><span class="input-icon" aria-hidden="true"><b>i</b></span>' +
        '<input id="input-server-address" class="input input-with-icon wide"/></div></div>',
    );
  });

  it('keeps a given id and stands alone without a label', () => {
    expect(renderToStaticMarkup(<Input label="Email" id="email" />)).toContain('for="email"');
    expect(renderToStaticMarkup(<Input id="q" placeholder="Search" />)).toBe(
      '<input id="q" class="input" placeholder="Search"/>',
    );
  });
});
