// The rows of a long list that a scrolled view shows: only those are drawn, between two spacers that
// stand for the rest.

export interface RowWindow {
  /** Index of the first row drawn. */
  first: number;
  /** Index after the last row drawn. */
  end: number;
  /** Height of the rows above the first drawn. */
  above: number;
  /** Height of the rows after the last drawn. */
  below: number;
}

/**
 * The rows that meet the view from `top` (clamped to the list's end, so Infinity means "the end") to
 * `top + height`, widened by `spare` rows on each side.
 */
export function rowWindow(heights: readonly number[], top: number, height: number, spare: number): RowWindow {
  const count = heights.length;
  let total = 0;
  for (const h of heights) total += h;
  const from = Math.max(0, Math.min(top, total - height));
  const to = from + height;
  let first = 0;
  let y = 0;
  while (first < count - 1 && y + heights[first] <= from) y += heights[first++];
  let end = first;
  let bottom = y;
  while (end < count && bottom < to) bottom += heights[end++];
  if (end === first && end < count) bottom += heights[end++];
  for (let i = 0; i < spare && first > 0; i++) y -= heights[--first];
  for (let i = 0; i < spare && end < count; i++) bottom += heights[end++];
  return { first, end, above: y, below: total - bottom };
}
