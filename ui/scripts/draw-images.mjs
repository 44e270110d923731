// Draws the four packaged images into public/ (run: npm run images). The artwork is ours:
// shapes described as distance functions, filled with 4x4 supersampling for smooth edges.
import { PNG } from 'pngjs';
import jpeg from 'jpeg-js';
import { writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';

const OUT = join(dirname(fileURLToPath(import.meta.url)), '..', 'public');
const SS = 4;

function canvas(w, h) {
  return { w, h, px: new Float64Array(w * h * 4) };
}

function hex(c, a = 1) {
  const n = parseInt(c.slice(1), 16);
  return [(n >> 16) / 255, ((n >> 8) & 255) / 255, (n & 255) / 255, a];
}

// Paints colour over the pixels whose samples fall inside `inside(x, y)` (pixel units).
function fill(cv, inside, color) {
  const [r, g, b, a] = color;
  for (let y = 0; y < cv.h; y++) {
    for (let x = 0; x < cv.w; x++) {
      let hits = 0;
      for (let sy = 0; sy < SS; sy++) {
        for (let sx = 0; sx < SS; sx++) {
          if (inside(x + (sx + 0.5) / SS, y + (sy + 0.5) / SS)) hits++;
        }
      }
      if (!hits) continue;
      const cov = (hits / (SS * SS)) * a;
      const i = (y * cv.w + x) * 4;
      const da = cv.px[i + 3];
      const oa = cov + da * (1 - cov);
      for (let k = 0; k < 3; k++) {
        const src = [r, g, b][k];
        cv.px[i + k] = oa ? (src * cov + cv.px[i + k] * da * (1 - cov)) / oa : 0;
      }
      cv.px[i + 3] = oa;
    }
  }
}

const roundRect = (x0, y0, x1, y1, rad) => (x, y) => {
  const cx = Math.min(Math.max(x, x0 + rad), x1 - rad);
  const cy = Math.min(Math.max(y, y0 + rad), y1 - rad);
  return (x - cx) ** 2 + (y - cy) ** 2 <= rad * rad && x >= x0 && x <= x1 && y >= y0 && y <= y1;
};
const circle = (cx, cy, r) => (x, y) => (x - cx) ** 2 + (y - cy) ** 2 <= r * r;
const ring = (cx, cy, r0, r1) => (x, y) => {
  const d = (x - cx) ** 2 + (y - cy) ** 2;
  return d <= r1 * r1 && d >= r0 * r0;
};
const polygon = (pts) => (x, y) => {
  let inside = false;
  for (let i = 0, j = pts.length - 1; i < pts.length; j = i++) {
    const [xi, yi] = pts[i];
    const [xj, yj] = pts[j];
    if (yi > y !== yj > y && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
};
const and = (...fs) => (x, y) => fs.every((f) => f(x, y));
const or = (...fs) => (x, y) => fs.some((f) => f(x, y));
const not = (f) => (x, y) => !f(x, y);

function toPng(cv) {
  const png = new PNG({ width: cv.w, height: cv.h });
  for (let i = 0; i < cv.w * cv.h * 4; i++) png.data[i] = Math.round(Math.min(1, Math.max(0, cv.px[i])) * 255);
  return PNG.sync.write(png, { colorType: 6 });
}

function toJpeg(cv, background) {
  const data = Buffer.alloc(cv.w * cv.h * 4);
  const bg = hex(background);
  for (let p = 0; p < cv.w * cv.h; p++) {
    const a = cv.px[p * 4 + 3];
    for (let k = 0; k < 3; k++) data[p * 4 + k] = Math.round((cv.px[p * 4 + k] * a + bg[k] * (1 - a)) * 255);
    data[p * 4 + 3] = 255;
  }
  return jpeg.encode({ data, width: cv.w, height: cv.h }, 90).data;
}

// The product mark: a dark four-lobed outline inside a rounded frame, on a near-white tile.
function logo() {
  const cv = canvas(40, 40);
  fill(cv, roundRect(0, 0, 40, 40, 9), hex('#f4f5f7'));
  fill(cv, and(roundRect(5, 5, 35, 35, 7), not(roundRect(7, 7, 33, 33, 5))), hex('#111318'));
  const c = 20, off = 4.6, r = 4.6, w = 1.6;
  const lobes = [[c, c - off], [c + off, c], [c, c + off], [c - off, c]].map(([x, y]) => circle(x, y, r));
  const inner = [[c, c - off], [c + off, c], [c, c + off], [c - off, c]].map(([x, y]) => circle(x, y, r - w));
  fill(cv, and(or(...lobes), not(or(...inner))), hex('#111318'));
  return toPng(cv);
}

// The network's mark: a black feather on lime green.
function rhIcon() {
  const n = 400;
  const cv = canvas(n, n);
  fill(cv, () => true, hex('#ccff00'));
  // The vane: a leaf between two arcs, tilted, with notches cut along its edges.
  const ang = Math.PI / 4;
  const cs = Math.cos(ang), sn = Math.sin(ang);
  const local = (f) => (x, y) => {
    const dx = x - 200, dy = y - 200;
    return f(dx * cs - dy * sn, dx * sn + dy * cs);
  };
  const vane = (u, v) => {
    if (u < -120 || u > 140) return false;
    const t = (u + 120) / 260;
    const half = 52 * Math.sin(Math.PI * Math.pow(t, 0.8)) * (1 - 0.15 * t);
    return Math.abs(v - 10 * Math.sin(Math.PI * t)) <= half;
  };
  const notch = (u, v) => {
    const cuts = [[-60, -1], [-25, 1], [15, -1], [50, 1], [85, -1]];
    return cuts.some(([cu, side]) => {
      const du = u - cu, dv = v * side;
      return dv > 0 && du > -dv * 0.55 && du < -dv * 0.55 + 7;
    });
  };
  const quill = (u, v) => u >= -165 && u <= -100 && Math.abs(v + (u + 100) * 0.08) <= 5;
  const spine = (u, v) => u >= -120 && u <= 120 && Math.abs(v - 10 * Math.sin(Math.PI * (u + 120) / 260)) <= 2.5;
  fill(cv, local(or(and(vane, not(notch)), quill)), hex('#000000'));
  fill(cv, local(spine), hex('#ccff00'));
  return toPng(cv);
}

// The USDG coin: a green disc with a letter G.
function usdgLogo() {
  const cv = canvas(64, 64);
  fill(cv, circle(32, 32, 31), hex('#16a34a'));
  fill(cv, ring(32, 32, 27, 29), hex('#bbf7d0', 0.55));
  const gRing = and(ring(32, 32, 10.5, 16), not(polygon([[32, 32], [60, 21], [60, 32]])));
  const gBar = or(roundRect(32, 30, 48, 34.5, 0), roundRect(43.5, 30, 48, 41, 0));
  fill(cv, or(gRing, and(gBar, circle(32, 32, 16))), hex('#ffffff'));
  return toPng(cv);
}

// The Ethereum diamond on blue.
function ethIcon() {
  const n = 200;
  const cv = canvas(n, n);
  fill(cv, () => true, hex('#627eea'));
  const top = 32, mid = 112, bottom = 170, cx = 100, half = 50, midTop = 128, lowTop = 136;
  fill(cv, polygon([[cx, top], [cx + half, mid], [cx, midTop], [cx - half, mid]]), hex('#ffffff', 0.95));
  fill(cv, polygon([[cx, top], [cx + half, mid], [cx, 90]]), hex('#c5d0f7'));
  fill(cv, polygon([[cx, 90], [cx + half, mid], [cx, midTop]]), hex('#8a9ff0'));
  fill(cv, polygon([[cx, 90], [cx - half, mid], [cx, midTop]]), hex('#dfe5fb'));
  fill(cv, polygon([[cx - half, 120], [cx, lowTop + 12], [cx + half, 120], [cx, bottom]]), hex('#ffffff', 0.95));
  fill(cv, polygon([[cx, lowTop + 12], [cx + half, 120], [cx, bottom]]), hex('#c5d0f7'));
  return toJpeg(cv, '#627eea');
}

writeFileSync(join(OUT, 'logo.png'), logo());
writeFileSync(join(OUT, 'rh-icon.png'), rhIcon());
writeFileSync(join(OUT, 'usdg_logo.png'), usdgLogo());
writeFileSync(join(OUT, 'eth.jpeg'), ethIcon());
console.log('images written to', OUT);
