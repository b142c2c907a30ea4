// What the page's tests and measurements share: the built page served on
// 127.0.0.1, Debian's chromium driven by playwright-core, the command line
// to compare with, and picture fixtures.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

import { serve } from '../serve.mjs';
import { readPng, writePng } from './png_files.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const site = process.env.SCRIVELLE_WEB_SITE ?? join(root, 'build/web/site');
export const cli = process.env.SCRIVELLE_CLI ?? join(root, 'build/native-release/bin/scrivelle');

// Every wait of the tests is bounded: a page that never answers fails.
export const BOUND_MS = Number(process.env.SCRIVELLE_WEB_BOUND_MS ?? 180_000);

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const folder of (process.env.PATH ?? '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const path = join(folder, name);
      if (folder && existsSync(path)) return path;
    }
  }
  throw new Error('no chromium on PATH (set CHROMIUM to the browser to use)');
}

export async function start() {
  if (!existsSync(join(site, 'index.html'))) throw new Error(`the page is not built: no ${site}/index.html`);
  const server = await serve(site);
  // The same page from a server without the isolation headers.
  const plainServer = await serve(site, 0, { isolated: false });
  const browser = await chromium.launch({ executablePath: findChromium(), timeout: BOUND_MS });
  return {
    server,
    plainServer,
    browser,
    async stop() {
      await browser.close();
      await Promise.all([server, plainServer].map((s) => new Promise((done) => s.close(done))));
    },
  };
}

// A fresh page with the page loaded and its renderer up; `server` one of env's.
export async function openPage(env, viewport = { width: 1280, height: 800 }, server = env.server) {
  const context = await env.browser.newContext({ viewport, acceptDownloads: true });
  const page = await context.newPage();
  page.setDefaultTimeout(BOUND_MS);
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.errors = errors;
  await page.goto(server.url);
  await page.waitForFunction(() => window.scrivelle && window.scrivelle.vocabulary !== null);
  return page;
}

// Waits until the picture shown is that of the latest request; throws with
// the page's message when that request failed.
export async function settled(page) {
  const failure = await (await page.waitForFunction(() => {
    const s = window.scrivelle;
    if (s.failure && s.failure.id === s.requested) return s.failure.message;
    return s.requested > 0 && s.rendering === 0 && s.result !== null && s.result.id === s.requested && 'ok';
  }, null, { timeout: BOUND_MS, polling: 50 })).jsonValue();
  if (failure !== 'ok') throw new Error(`the page's render failed: ${failure}`);
}

export const scratch = () => mkdtempSync(join(tmpdir(), 'scrivelle-web-'));

// The picture "Download" saves, read back; and the name it was offered under.
export async function download(page, folder) {
  const [saved] = await Promise.all([
    page.waitForEvent('download', { timeout: BOUND_MS }),
    page.getByRole('button', { name: 'Download', exact: true }).click(),
  ]);
  const path = join(folder, `download-${Date.now()}.png`);
  await saved.saveAs(path);
  return { name: saved.suggestedFilename(), path, picture: readPng(readFileSync(path)) };
}

// `scrivelle render` on `input` with the page's command-line arguments
// (the words after "render" up to the file names), read back.
export function renderWithCli(input, parmsText, colors, folder) {
  const output = join(folder, `cli-${Date.now()}-${Math.random().toString(36).slice(2)}.png`);
  const args = ['render', '--quiet', '--parms', parmsText];
  if (colors) args.push('--colors', colors);
  execFileSync(cli, [...args, input, output], { stdio: ['ignore', 'ignore', 'inherit'], timeout: BOUND_MS });
  return readPng(readFileSync(output));
}

// The page's command line split into its parameter text, colours and files.
export function parseCommand(line) {
  const m = /^scrivelle render --parms "([^"]*)"(?: --colors (\S+))? (\S+) (\S+)$/.exec(line);
  if (!m) throw new Error(`not a command line of the page: ${line}`);
  return { parms: m[1], colors: m[2] ?? null, input: m[3], output: m[4] };
}

// The first pixel where two RGBA pictures differ, as text; null when equal.
export function firstDifference(a, b) {
  if (a.width !== b.width || a.height !== b.height) return `size ${a.width}x${a.height} against ${b.width}x${b.height}`;
  for (let i = 0; i < a.rgba.length; i++) {
    if (a.rgba[i] !== b.rgba[i]) {
      const p = i >> 2, x = p % a.width, y = Math.floor(p / a.width);
      const show = (r) => `[${Array.from(r.rgba.subarray(p * 4, p * 4 + 4)).join(',')}]`;
      return `pixel (${x}, ${y}): ${show(a)} against ${show(b)}`;
    }
  }
  return null;
}

// A picture of shapes, tones and noise, so that strokes of every length
// meet edges, gradients and flat parts; alpha, where there is one, runs
// from fully transparent (with colour under it) to opaque.
export function fixture(width, height, channels, seed = 1) {
  let state = seed >>> 0;
  const noise = () => ((state = (Math.imul(state, 1103515245) + 12345) >>> 0) >>> 24);
  const pixels = new Uint8Array(width * height * channels);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const inDisc = (x - width / 2) ** 2 + (y - height / 2) ** 2 < (Math.min(width, height) / 3) ** 2;
      const base = inDisc ? 220 : Math.floor((255 * x) / Math.max(1, width - 1));
      const tone = (base + (noise() & 31) - 16 + ((y >> 3) & 1) * 24) & 255;
      const o = (y * width + x) * channels;
      if (channels <= 2) pixels[o] = tone;
      else {
        pixels[o] = tone;
        pixels[o + 1] = (tone + 80 + (y & 63)) & 255;
        pixels[o + 2] = inDisc ? 40 : 255 - tone;
      }
      if (channels === 2 || channels === 4) pixels[o + channels - 1] = (x * 5 + y * 3) % 7 === 0 ? 0 : (x * 13 + y) & 255;
    }
  }
  return pixels;
}

export function writeFixture(folder, name, width, height, channels, seed) {
  const path = join(folder, name);
  writeFileSync(path, writePng(width, height, channels, fixture(width, height, channels, seed)));
  return path;
}
