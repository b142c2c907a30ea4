// The page in a real Chromium: what it downloads against `scrivelle render`,
// the keyboard, stopping a render, pictures it cannot take.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  cli, download, firstDifference, openPage, parseCommand, renderWithCli, scratch, settled, site, start, writeFixture,
} from './harness.mjs';
import { writePng } from './png_files.mjs';

let env;
let folder;
const screenshots = process.env.SCRIVELLE_WEB_SCREENSHOTS ?? join(site, '..', 'screenshots');

before(async () => {
  env = await start();
  folder = scratch();
  mkdirSync(screenshots, { recursive: true });
});
after(async () => env && env.stop());

const byName = (page, role, name) => page.getByRole(role, { name, exact: true });

async function openFile(page, path) {
  await page.getByLabel('Picture', { exact: true }).setInputFiles(path);
  await page.waitForFunction((name) => window.scrivelle.picture?.name === name, basename(path));
  await settled(page);
}

// The canvas's pixels, summed up (FNV-1a).
const canvasHash = (page) => page.evaluate(() => {
  const c = document.getElementById('result');
  const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let h = 0x811c9dc5;
  for (let i = 0; i < data.length; i++) h = Math.imul(h ^ data[i], 16777619);
  return `${c.width}x${c.height}:${h >>> 0}`;
});

async function commandOf(page) {
  return parseCommand(await page.locator('#command').textContent());
}

// Sets the page's parameters as a person does, then waits for the picture.
async function setParameters(page, { direction, length, brightness, seed, dark, light }) {
  await byName(page, 'button', direction).click();
  await byName(page, 'slider', 'Stroke length').fill(String(length));
  await byName(page, 'slider', 'Brightness').fill(String(brightness));
  await byName(page, 'textbox', 'Seed').fill(String(seed));
  if (dark) await page.getByLabel('Dark strokes').fill(dark);
  if (light) await page.getByLabel('Light strokes').fill(light);
  await settled(page);
}

describe('the downloaded picture is the command line\'s', () => {
  // Each picture in every direction; the parameters differ from row to row.
  const pictures = [
    { name: 'rgb.png', width: 64, height: 48, channels: 3 },
    { name: 'gray.png', width: 50, height: 40, channels: 1 },
    { name: 'rgba.png', width: 45, height: 33, channels: 4 },
    { name: 'gray-alpha.png', width: 31, height: 29, channels: 2 },
    { name: 'one.png', width: 1, height: 1, channels: 3 },
    { name: 'odd.png', width: 333, height: 7, channels: 3 },
    { name: 'tall-odd.png', width: 3, height: 201, channels: 1 },
    { name: 'large.png', width: 2000, height: 1500, channels: 3 },
  ];
  const settings = [
    { direction: 'Horizontal', length: 15, brightness: 50, seed: 7 },
    { direction: 'Vertical', length: 1, brightness: 0, seed: -123456 },
    { direction: 'Falling', length: 20, brightness: 100, seed: 2147483647, dark: '#1b3a6f', light: '#f4e9c8' },
    { direction: 'Rising', length: 9, brightness: 73, seed: 0 },
  ];
  for (const [i, p] of pictures.entries()) {
    test(`${p.name}: ${p.width} x ${p.height}, ${p.channels} channels`, async () => {
      const path = writeFixture(folder, p.name, p.width, p.height, p.channels, i + 1);
      const page = await openPage(env);
      await openFile(page, path);
      for (const s of settings) {
        await setParameters(page, s);
        const command = await commandOf(page);
        assert.equal(command.input, p.name);
        const saved = await download(page, folder);
        assert.equal(saved.name, p.name.replace(/\.png$/, '-scrivelle.png'));
        assert.equal(command.output, saved.name);
        // Gray pictures stay gray, alpha stays where there was alpha.
        assert.equal(saved.picture.type, { 1: 0, 2: 4, 3: 2, 4: 6 }[p.channels]);
        const expected = renderWithCli(path, command.parms, command.colors, folder);
        assert.equal(firstDifference(saved.picture, expected), null,
          `${s.direction}, parameters "${command.parms}" colours ${command.colors}`);
      }
      if (p.name === 'large.png') await page.screenshot({ path: join(screenshots, 'page.png') });
      assert.deepEqual(page.errors, []);
      await page.context().close();
    });
  }
});

// A JPEG file with an EXIF orientation: an APP1 segment holding a TIFF body
// with the one tag, put after the start of image.
function withOrientation(jpeg, orientation) {
  const tiff = Buffer.from([0x4d, 0x4d, 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, orientation, 0, 0, 0, 0, 0, 0]);
  const body = Buffer.concat([Buffer.from('Exif\0\0', 'latin1'), tiff]);
  const segment = Buffer.concat([Buffer.from([0xff, 0xe1, (body.length + 2) >> 8, (body.length + 2) & 0xff]), body]);
  return Buffer.concat([jpeg.subarray(0, 2), segment, jpeg.subarray(2)]);
}

describe('other formats the browser decodes', () => {
  // Each made by the command line from a PNG fixture (its render, so that the
  // file is of the format's own making); lossless ones must give the command
  // line's picture exactly, JPEG its size and layout (the two decoders may
  // round differently).
  const cases = [
    { name: 'colour.bmp', channels: 3, exact: true },
    { name: 'gray.bmp', channels: 1, exact: true },
    { name: 'colour.webp', channels: 3, exact: true },
    { name: 'alpha.webp', channels: 4, exact: true },
    { name: 'colour.jpg', channels: 3, exact: false },
    { name: 'gray.jpg', channels: 1, exact: false },
    { name: 'turned.jpg', channels: 3, exact: false, orientation: 6 },
  ];
  test('each opens, keeps its layout and renders as the command line renders it', async () => {
    const page = await openPage(env);
    for (const [i, c] of cases.entries()) {
      const png = writeFixture(folder, `source-${i}.png`, 61, 37, c.channels, 20 + i);
      const path = join(folder, c.name);
      execFileSync(cli, ['render', '--quiet', '--seed', '5', png, path], { stdio: 'ignore' });
      if (c.orientation) writeFileSync(path, withOrientation(readFileSync(path), c.orientation));
      await openFile(page, path);
      await byName(page, 'button', 'Vertical').click();
      await settled(page);
      const command = await commandOf(page);
      const saved = await download(page, folder);
      const expected = renderWithCli(path, command.parms, command.colors, folder);
      assert.deepEqual([saved.picture.width, saved.picture.height], [expected.width, expected.height], c.name);
      assert.deepEqual([saved.picture.width, saved.picture.height], c.orientation ? [37, 61] : [61, 37], c.name);
      assert.equal(saved.picture.type, { 1: 0, 3: 2, 4: 6 }[c.channels], c.name);
      if (c.exact) assert.equal(firstDifference(saved.picture, expected), null, c.name);
    }
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('a file dropped on the page opens', async () => {
    const page = await openPage(env);
    const bytes = readFileSync(writeFixture(folder, 'dropped.png', 40, 30, 3, 4)).toString('base64');
    const transfer = await page.evaluateHandle((data) => {
      const t = new DataTransfer();
      t.items.add(new File([Uint8Array.from(atob(data), (ch) => ch.charCodeAt(0))], 'dropped.png', { type: 'image/png' }));
      return t;
    }, bytes);
    await page.locator('#view').dispatchEvent('dragover', { dataTransfer: transfer });
    await page.locator('#view').dispatchEvent('drop', { dataTransfer: transfer });
    await page.waitForFunction(() => window.scrivelle.picture?.name === 'dropped.png');
    await settled(page);
    assert.equal((await commandOf(page)).input, 'dropped.png');
    await page.context().close();
  });
});

describe('the keyboard', () => {
  test('Tab reaches every control in order; Space, Enter and the arrows work them', async () => {
    const page = await openPage(env);
    await openFile(page, writeFixture(folder, 'keys.png', 120, 90, 3, 5));
    // From the top of the page.
    await page.locator('body').focus();
    const reached = [];
    for (let i = 0; i < 15; i++) {
      await page.keyboard.press('Tab');
      reached.push(await page.evaluate(() => {
        const e = document.activeElement;
        return e.getAttribute('aria-label') || (e.labels && e.labels[0] && e.labels[0].textContent.trim()) || e.textContent.trim();
      }));
    }
    assert.deepEqual(reached, ['Picture', 'Horizontal', 'Rising', 'Vertical', 'Falling', 'Stroke length', 'Brightness',
      'Seed', 'New seed', 'Dark strokes', 'Light strokes', 'Download', 'Fit', '1:1', 'View of the result']);

    const word = async (n) => (await commandOf(page)).parms.split(' ')[n];
    // Space and Enter press the direction buttons.
    for (const [name, key, expected] of [['Horizontal', 'Space', '2'], ['Vertical', 'Enter', '3'],
      ['Falling', 'Space', '1'], ['Rising', 'Enter', '0']]) {
      await byName(page, 'button', name).focus();
      await page.keyboard.press(key);
      await settled(page);
      assert.equal(await byName(page, 'button', name).getAttribute('aria-pressed'), 'true', name);
      assert.equal(await word(0), expected, name);
    }
    const pressed = await page.locator('#directions [aria-pressed="true"]').count();
    assert.equal(pressed, 1);

    // The arrows move the sliders; the value beside each follows, and the picture.
    for (const [name, output, key, n, expected] of [
      ['Stroke length', '#length-value', 'ArrowRight', 1, '16.000'],
      ['Stroke length', '#length-value', 'ArrowDown', 1, '15.000'],
      ['Brightness', '#brightness-value', 'ArrowLeft', 2, '49'],
      ['Brightness', '#brightness-value', 'ArrowUp', 2, '50'],
    ]) {
      await byName(page, 'slider', name).focus();
      await page.keyboard.press(key);
      await settled(page);
      assert.equal(await word(n), expected, `${name} ${key}`);
      assert.equal(String(Number(await page.locator(output).textContent())), String(Number(expected)), `${name} shown`);
    }

    // New seed, by Enter: a new seed, and the picture made with it.
    const before = await byName(page, 'textbox', 'Seed').inputValue();
    await byName(page, 'button', 'New seed').focus();
    await page.keyboard.press('Enter');
    await settled(page);
    const seed = await byName(page, 'textbox', 'Seed').inputValue();
    assert.notEqual(seed, before);
    assert.equal(await word(3), seed);

    // Download by Space.
    await byName(page, 'button', 'Download').focus();
    const [saved] = await Promise.all([page.waitForEvent('download'), page.keyboard.press('Space')]);
    assert.equal(saved.suggestedFilename(), 'keys-scrivelle.png');

    // 1:1 by Enter, and the arrows pan the view.
    await page.setViewportSize({ width: 700, height: 500 });
    await openFile(page, writeFixture(folder, 'wide.png', 1600, 1200, 3, 6));
    await byName(page, 'button', '1:1').focus();
    await page.keyboard.press('Enter');
    assert.equal(await byName(page, 'button', '1:1').getAttribute('aria-pressed'), 'true');
    await page.locator('#view').focus();
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowDown');
    await page.waitForFunction(() => document.getElementById('view').scrollLeft > 0 && document.getElementById('view').scrollTop > 0);
    // Back to the fit view: the whole picture in the box, nothing to scroll.
    await byName(page, 'button', 'Fit').focus();
    await page.keyboard.press('Space');
    assert.deepEqual(await page.evaluate(() => {
      const v = document.getElementById('view');
      return [v.scrollWidth <= v.clientWidth, v.scrollHeight <= v.clientHeight];
    }), [true, true]);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
});

describe('stopping', () => {
  // Cross-origin isolated, the worker reads the latest request in shared
  // memory and the module's progress callback stops the run; served plainly,
  // the page ends the worker.
  for (const isolated of [true, false]) {
    test(`a change during a 12 Mpx render stops it; the last parameters' picture is shown (${isolated ? 'isolated' : 'plain server'})`, async () => {
      const page = await openPage(env, undefined, isolated ? env.server : env.plainServer);
      assert.equal(await page.evaluate(() => self.crossOriginIsolated), isolated);
      const path = writeFixture(folder, 'twelve.png', 4000, 3000, 3, 9);
      await page.getByLabel('Picture', { exact: true }).setInputFiles(path);
      // The progress bar shows while the first render runs.
      const bar = page.getByRole('progressbar');
      await bar.waitFor({ state: 'visible' });
      // The first change comes as the first progress shows, from inside the
      // page, so that even a fast machine is still rendering then.
      const first = await page.evaluate(() => new Promise((done) => {
        const bar = document.getElementById('progress');
        const check = () => {
          if (bar.value > 0 && window.scrivelle.rendering) {
            const id = window.scrivelle.rendering;
            document.querySelector('#directions button[aria-label="Vertical"]').click();
            done(id);
          } else {
            requestAnimationFrame(check);
          }
        };
        check();
      }));
      // More changes in quick succession; only the last one counts.
      await byName(page, 'slider', 'Stroke length').fill('6');
      await byName(page, 'textbox', 'Seed').fill('4242');
      await settled(page);
      await bar.waitFor({ state: 'hidden' });
      const renders = await page.evaluate(() => window.scrivelle.renders);
      const outcome = (id) => renders.find((r) => r.id === id)?.outcome;
      assert.equal(outcome(first), 'stopped', JSON.stringify(renders));
      const last = renders.at(-1);
      assert.equal(last.outcome, 'done');
      assert.ok(renders.filter((r) => r.outcome === 'done').length === 1, JSON.stringify(renders));

      const command = await commandOf(page);
      assert.equal(command.parms, '3 6.000 50 4242');
      // The canvas shows the result that is downloaded (the picture is opaque,
      // so the canvas holds its pixels exactly).
      assert.equal(await page.evaluate(() => {
        const c = document.getElementById('result');
        const shown = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        const result = window.scrivelle.result.rgba;
        if (shown.length !== result.length) return 'sizes differ';
        for (let i = 0; i < shown.length; i++) if (shown[i] !== result[i]) return `byte ${i} differs`;
        return null;
      }), null);
      const shown = (await download(page, folder)).picture;
      const expected = renderWithCli(path, command.parms, command.colors, folder);
      assert.equal(firstDifference(shown, expected), null);

      // Whole runs one after the other on frames this large reuse the memory
      // of the ones before: each still paints the command line's picture.
      for (const direction of ['Horizontal', 'Falling', 'Vertical', 'Rising']) {
        await byName(page, 'button', direction).click();
        await settled(page);
      }
      const again = await commandOf(page);
      assert.equal(again.parms, '0 6.000 50 4242');
      assert.equal(firstDifference((await download(page, folder)).picture,
        renderWithCli(path, again.parms, again.colors, folder)), null);
      assert.deepEqual(page.errors, []);
      await page.context().close();
    });
  }
});

describe('pictures the page cannot take', () => {
  // A PNG header that declares a picture of more pixels than the page takes,
  // and nothing after it.
  const huge = writePng(1, 1, 3, new Uint8Array(3));
  huge.writeUInt32BE(20000, 16);
  huge.writeUInt32BE(10000, 20);
  const cases = [
    { name: 'broken.png', bytes: Buffer.concat([Buffer.from('\x89PNG\r\n\x1a\n', 'latin1'), Buffer.alloc(40, 7)]),
      message: /broken\.png cannot be read as a picture/ },
    { name: 'notes.jpg', bytes: Buffer.from('not a picture at all\n'), message: /notes\.jpg cannot be read as a picture/ },
    { name: 'huge.png', bytes: huge, message: /huge\.png is 20000 x 10000 pixels, larger than this page's limit of 100 Mpx/ },
  ];
  test('each gives its message and the picture before stays', async () => {
    const page = await openPage(env);
    await openFile(page, writeFixture(folder, 'kept.png', 80, 60, 3, 3));
    const pixelsBefore = await canvasHash(page);
    assert.match(await page.locator('#limit').textContent(), /at most 100 Mpx/);
    for (const c of cases) {
      const shownBefore = await page.evaluate(() => window.scrivelle.result.id);
      const path = join(folder, c.name);
      writeFileSync(path, c.bytes);
      await page.getByLabel('Picture', { exact: true }).setInputFiles(path);
      const alert = page.getByRole('alert');
      await alert.waitFor();
      assert.match(await alert.textContent(), c.message, c.name);
      assert.equal(await page.getByLabel('Picture', { exact: true }).inputValue(), '', c.name);
      if (c.name === 'huge.png') await page.screenshot({ path: join(screenshots, 'refused.png') });
      assert.equal(await page.evaluate(() => window.scrivelle.result.id), shownBefore, c.name);
      assert.equal(await page.evaluate(() => window.scrivelle.picture.name), 'kept.png', c.name);
      assert.equal(await canvasHash(page), pixelsBefore, c.name);
      // The page still renders the picture it keeps.
      await byName(page, 'button', 'Horizontal').click();
      await settled(page);
      assert.equal((await commandOf(page)).input, 'kept.png');
      await byName(page, 'button', 'Rising').click();
      await settled(page);
    }
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
});
