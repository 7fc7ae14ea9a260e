// Shared Intl formatters. Building a formatter costs far more than using one (a folder of
// 10,000 rows formatting its dates through `toLocaleDateString` spends seconds building them),
// so each locale and option set gets one formatter, kept for the session. The cache holds only
// immutable formatters; it is not state.
const dateFormats = new Map<string, Intl.DateTimeFormat>();
const numberFormats = new Map<string, Intl.NumberFormat>();

// Options are keyed by their entries in order: callers pass literal option objects, so the same
// call site always yields the same key.
function keyOf(locale: string | undefined, options: object): string {
  return `${locale ?? ''}\u0000${JSON.stringify(options)}`;
}

export function dateTimeFormat(locale: string | undefined, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = keyOf(locale, options);
  let format = dateFormats.get(key);
  if (!format) {
    format = new Intl.DateTimeFormat(locale, options);
    dateFormats.set(key, format);
  }
  return format;
}

export function numberFormat(locale: string | undefined, options: Intl.NumberFormatOptions): Intl.NumberFormat {
  const key = keyOf(locale, options);
  let format = numberFormats.get(key);
  if (!format) {
    format = new Intl.NumberFormat(locale, options);
    numberFormats.set(key, format);
  }
  return format;
}
