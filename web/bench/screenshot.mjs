// The README's picture of the page: the project's sample picture opened in
// Debian's chromium, rendered with colours of its own.
//
//   node web/bench/screenshot.mjs [OUT.png]     (default docs/images/web-page.png)
import { execFileSync } from 'node:child_process';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { cli, openPage, scratch, settled, start } from '../tests/harness.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const out = process.argv[2] ?? join(root, 'docs/images/web-page.png');
const sample = join(scratch(), 'sample.png');
execFileSync(cli, ['sample', '--size', '640x480', sample]);

const env = await start();
try {
  const page = await openPage(env, { width: 1100, height: 640 });
  await page.getByLabel('Picture', { exact: true }).setInputFiles(sample);
  await settled(page);
  await page.getByRole('button', { name: 'Falling', exact: true }).click();
  await page.getByRole('slider', { name: 'Stroke length', exact: true }).fill('12');
  await page.getByRole('textbox', { name: 'Seed', exact: true }).fill('7');
  await page.getByLabel('Dark strokes').fill('#1b3a6f');
  await page.getByLabel('Light strokes').fill('#f4e9c8');
  await settled(page);
  await page.getByRole('button', { name: 'Falling', exact: true }).focus();
  await page.screenshot({ path: out });
  console.log(`wrote ${out}`);
} finally {
  await env.stop();
}
