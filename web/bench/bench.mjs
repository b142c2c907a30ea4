// Measures the page in Chromium against the command line, in one run:
//  - a 12 Mpx render (the module's run alone, in the worker) in every
//    direction against `scrivelle bench`'s walk of the same picture, RGB
//    layout, stroke length 15, brightness 50, seed 7; best of 3 each;
//  - page load to the first preview of a 1 Mpx picture, best of 5;
//  - the WebAssembly file's size, raw and compressed.
//
//   node web/bench/bench.mjs        (after dev.sh build release and build web)
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { brotliCompressSync, constants, gzipSync } from 'node:zlib';

import { cli, openPage, scratch, settled, site, start } from '../tests/harness.mjs';

const folder = scratch();
const REPEAT = 3;
const [width, height] = [4000, 3000];

// The native walk times, by direction name, from `scrivelle bench` (RGB rows).
const bench = execFileSync(cli, ['bench', '--size', `${width}x${height}`, '--repeat', String(REPEAT)], { encoding: 'utf8' });
const native = {};
for (const line of bench.split('\n')) {
  const m = /^rgb\s+(\w+)\s+([\d.]+)/.exec(line);
  if (m) native[m[1]] = Number(m[2]);
}

const large = join(folder, 'sample-12mpx.png');
execFileSync(cli, ['sample', '--size', `${width}x${height}`, large]);
const small = join(folder, 'sample-1mpx.png');
execFileSync(cli, ['sample', '--size', '1155x866', small]);

const env = await start();
try {
  const page = await openPage(env);
  await page.getByLabel('Picture', { exact: true }).setInputFiles(large);
  await settled(page);
  await page.getByRole('slider', { name: 'Stroke length', exact: true }).fill('15');
  await page.getByRole('slider', { name: 'Brightness', exact: true }).fill('50');
  await page.getByRole('textbox', { name: 'Seed', exact: true }).fill('7');
  await settled(page);
  const directions = await page.evaluate(() => window.scrivelle.vocabulary.directions.map((d) => [d.name, d.title]));
  console.log(`12 Mpx (${width} x ${height}) render, RGB, length 15, brightness 50, seed 7, best of ${REPEAT}`);
  console.log('direction   native ms  page ms  ratio');
  for (const [name, title] of directions) {
    const other = directions.find(([n]) => n !== name)[1];
    let best = Infinity;
    for (let r = 0; r < REPEAT; r++) {
      await page.getByRole('button', { name: other, exact: true }).click();
      await settled(page);
      await page.getByRole('button', { name: title, exact: true }).click();
      await settled(page);
      const last = await page.evaluate(() => window.scrivelle.renders.at(-1));
      best = Math.min(best, last.runMs);
    }
    const n = native[name];
    console.log(`${name.padEnd(11)} ${n.toFixed(1).padStart(9)} ${best.toFixed(1).padStart(8)} ${(best / n).toFixed(2).padStart(6)}`);
  }
  await page.context().close();

  // Load to first preview: the file is chosen as soon as the page has loaded.
  const times = [];
  for (let r = 0; r < 5; r++) {
    const context = await env.browser.newContext();
    const p = await context.newPage();
    await p.goto(env.server.url);
    await p.getByLabel('Picture', { exact: true }).setInputFiles(small);
    await settled(p);
    times.push(await p.evaluate(() => ({ ...window.scrivelle.times, render: window.scrivelle.renders.at(-1).ms })));
    await context.close();
  }
  times.sort((a, b) => a.firstPreview - b.firstPreview);
  const t = times[0];
  console.log(`page load to first preview of a 1 Mpx picture (1155 x 866): ${t.firstPreview.toFixed(0)} ms ` +
    `(renderer up at ${t.ready.toFixed(0)} ms, render ${t.render.toFixed(0)} ms; best of 5, ` +
    `all: ${times.map((x) => x.firstPreview.toFixed(0)).join(', ')})`);
} finally {
  await env.stop();
}

const wasm = readFileSync(join(site, 'scrivelle.wasm'));
const js = readFileSync(join(site, 'scrivelle.js'));
const gz = (b) => gzipSync(b, { level: 9 }).length;
const br = (b) => brotliCompressSync(b, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
console.log(`scrivelle.wasm: ${wasm.length} bytes, ${gz(wasm)} gzip -9, ${br(wasm)} brotli; ` +
  `scrivelle.js: ${js.length} bytes, ${gz(js)} gzip -9`);
