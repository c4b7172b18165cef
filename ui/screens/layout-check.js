// Evaluated in the page: lists every place where text does not fit the window's layout. Text must
// stay inside each block that holds it (up to the nearest scrolling area), a box that clips must not
// hide any of its text, two texts must not cover each other, text must not lie on the marks of a
// line, and the marks of a line must keep apart. Each fault is one readable line.
() => {
  const SLACK = 1;
  const RAIL_SHOWN = 16;
  const MARKS = '.stop-mark, .block-bar, .rail';
  const faults = [];

  const name = (el) => {
    const cls = [...el.classList].slice(0, 3).join('.');
    return `<${el.tagName.toLowerCase()}${cls ? `.${cls}` : ''}>`;
  };
  const quote = (text) => {
    const flat = text.replace(/\s+/g, ' ').trim();
    return `"${flat.length > 40 ? `${flat.slice(0, 39)}…` : flat}"`;
  };
  const shown = (el) => el.checkVisibility({ opacityProperty: true, visibilityProperty: true });
  const style = (el) => getComputedStyle(el);
  const scrolls = (s) => /(auto|scroll)/.test(s.overflowX + s.overflowY);
  const clips = (value) => value === 'hidden' || value === 'clip';
  // Drawn above the page (the sheet and its scrim): compared only with what is drawn in the same layer.
  const layerOf = (el) => {
    for (let at = el; at; at = at.parentElement) if (style(at).position === 'fixed') return at;
    return document.documentElement;
  };
  // A text rectangle spans the font's whole ascent and descent, more than a tight line height gives
  // it; the glyphs stay within the line, so that band is what must fit.
  const lineBand = (r, lineHeight) => {
    const cut = lineHeight > 0 && lineHeight < r.height ? (r.height - lineHeight) / 2 : 0;
    return { left: r.left, right: r.right, top: r.top + cut, bottom: r.bottom - cut, height: r.height - 2 * cut };
  };
  const overlap = (a, b) => ({
    x: Math.min(a.right, b.right) - Math.max(a.left, b.left),
    y: Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top),
  });

  // What shows of a text inside the scrolling areas around it: text scrolled out of view is hidden
  // there and cannot cover anything outside.
  const visibleParts = (el, rects) => {
    let parts = rects;
    for (let box = el.parentElement; box && box !== document.documentElement; box = box.parentElement) {
      if (!scrolls(style(box))) continue;
      const edge = box.getBoundingClientRect();
      parts = parts
        .map((r) => ({ left: Math.max(r.left, edge.left), right: Math.min(r.right, edge.right), top: Math.max(r.top, edge.top), bottom: Math.min(r.bottom, edge.bottom) }))
        .filter((r) => r.right > r.left && r.bottom > r.top);
    }
    return parts;
  };

  const texts = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const owner = node.parentElement;
    if (!node.data.trim() || !owner || owner.closest('script, style') || !shown(owner)) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    const band = parseFloat(style(owner).lineHeight);
    const rects = [...range.getClientRects()].filter((r) => r.width > 0 && r.height > 0).map((r) => lineBand(r, band));
    if (rects.length > 0) texts.push({ node, owner, rects, seen: visibleParts(owner, rects), layer: layerOf(owner) });
  }

  // Text outside a block that holds it, checked up to the nearest scrolling area, which it must fit across.
  for (const text of texts) {
    for (let box = text.owner; box && box !== document.documentElement; box = box.parentElement) {
      const s = style(box);
      const scrolling = scrolls(s);
      if (s.display === 'inline' || s.display === 'contents') continue;
      const edge = box.getBoundingClientRect();
      const out = text.rects.some(
        (r) =>
          r.left < edge.left - SLACK ||
          r.right > edge.right + SLACK ||
          (!scrolling && (r.top < edge.top - SLACK || r.bottom > edge.bottom + SLACK)),
      );
      if (out) {
        faults.push(`text ${quote(text.node.data)} runs outside ${name(box)}`);
        break;
      }
      if (scrolling) break;
    }
  }

  // A box that clips across (or scrolls only downwards) hides the end of its text; text cut off at the
  // bottom (a clamped paragraph) is found above, as text running outside the box.
  for (const el of document.body.querySelectorAll('*')) {
    if (!shown(el) || !el.textContent.trim()) continue;
    if (clips(style(el).overflowX) && el.scrollWidth > el.clientWidth + SLACK) faults.push(`${name(el)} cuts off its text ${quote(el.textContent)}`);
  }

  // Texts of different nodes over each other.
  for (let i = 0; i < texts.length; i++) {
    for (let j = i + 1; j < texts.length; j++) {
      const a = texts[i];
      const b = texts[j];
      if (a.layer !== b.layer) continue;
      const hit = a.seen.some((ra) =>
        b.seen.some((rb) => {
          const o = overlap(ra, rb);
          return o.x > SLACK && o.y > SLACK;
        }),
      );
      if (hit) faults.push(`text ${quote(a.node.data)} overlaps text ${quote(b.node.data)}`);
    }
  }

  const marks = [...document.querySelectorAll(MARKS)].filter(shown).map((el) => ({ el, rect: el.getBoundingClientRect(), layer: layerOf(el) }));
  for (const text of texts) {
    for (const mark of marks) {
      if (mark.layer !== text.layer) continue;
      const hit = text.seen.some((r) => {
        const o = overlap(r, mark.rect);
        return o.x > SLACK && o.y > SLACK;
      });
      if (hit) faults.push(`text ${quote(text.node.data)} lies on ${name(mark.el)}`);
    }
  }

  // Between two stops of a line a stretch of rail shows, or they read as one; a block bar lying on
  // the rail must not reach a stop. Rails join stops and are left out.
  const stops = marks.filter((m) => !m.el.matches('.rail'));
  for (let i = 0; i < stops.length; i++) {
    for (let j = i + 1; j < stops.length; j++) {
      const a = stops[i];
      const b = stops[j];
      if (a.layer !== b.layer || a.el.closest('.line') !== b.el.closest('.line')) continue;
      const gap = a.el.matches('.block-bar') || b.el.matches('.block-bar') ? 1 : RAIL_SHOWN;
      const o = overlap(a.rect, b.rect);
      if (o.x > 0 && o.y > -gap) faults.push(`${name(a.el)} and ${name(b.el)} are ${Math.round(-o.y)}px apart`);
    }
  }

  return faults;
}
