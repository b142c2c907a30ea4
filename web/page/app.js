// The page: the controls, the picture, the view and the worker that renders.
import { readPicture, PictureError, megapixels } from './picture.js';
import { encodePng } from './png.js';

const MAX_PIXELS = self.SCRIVELLE_MAX_PIXELS;
const $ = (id) => document.getElementById(id);
const ui = {
  picture: $('picture'), directions: $('directions'), length: $('length'), lengthValue: $('length-value'),
  brightness: $('brightness'), brightnessValue: $('brightness-value'), seed: $('seed'), newSeed: $('new-seed'),
  dark: $('dark'), light: $('light'), download: $('download'), command: $('command'), progress: $('progress'),
  message: $('message'), view: $('view'), canvas: $('result'), placeholder: $('placeholder'),
  fit: $('fit'), actual: $('actual'), limit: $('limit'),
};

// What the page knows; `window.scrivelle` lets tests and measurements see it.
const state = {
  vocabulary: null,
  direction: 0,
  picture: null,     // {name, width, height, gray, alpha, rgba}
  result: null,      // {id, rgba, text}: the picture shown, its request and parameter text
  requested: 0,      // the latest render request
  rendering: 0,      // the request the worker works on, 0 when idle
  times: { start: performance.now(), ready: null, firstPreview: null },
  renders: [],       // {id, ms, runMs, outcome} of every request answered
  failure: null,     // {id, message}: the last request that failed
};
window.scrivelle = state;

// --- the worker ---------------------------------------------------------------

// Where the page is cross-origin isolated, the worker reads the latest
// request number from shared memory and stops a run that falls behind it;
// elsewhere a run that falls behind is stopped by ending the worker.
const shared = self.crossOriginIsolated ? new Int32Array(new SharedArrayBuffer(4)) : null;
let worker = null;
let workerReady = null;
let started = new Map();  // request id -> start time

function startWorker() {
  worker = new Worker('worker.js');
  workerReady = new Promise((resolve, reject) => {
    worker.onmessage = (event) => {
      const m = event.data;
      if (m.type === 'ready') resolve(m.vocabulary);
      else if (m.type === 'failed') reject(new Error(m.message));
      else onWorkerMessage(m);
    };
    worker.onerror = (event) => {
      const message = `The renderer failed: ${event.message || 'it stopped'}.`;
      reject(new Error(message));
      // A run that ends the worker: the page starts a new one for the next.
      if (state.rendering) {
        state.failure = { id: state.rendering, message };
        state.rendering = 0;
        ui.progress.hidden = true;
        say(message, true);
        restartWorker();
      }
    };
  });
  if (shared) worker.postMessage({ type: 'shared', buffer: shared.buffer });
  return workerReady;
}

async function restartWorker() {
  worker.terminate();
  await startWorker();
  if (state.picture) sendPicture();
}

function sendPicture() {
  const p = state.picture;
  // The worker gets its own copy; the page keeps the source for a new worker.
  const copy = p.rgba.slice();
  worker.postMessage({ type: 'picture', width: p.width, height: p.height, gray: p.gray, rgba: copy.buffer }, [copy.buffer]);
}

function onWorkerMessage(m) {
  if (m.type === 'progress') {
    if (m.id === state.requested) {
      ui.progress.value = Math.round((100 * m.done) / Math.max(1, m.total));
      ui.progress.setAttribute('aria-valuenow', String(ui.progress.value));
    }
    return;
  }
  const ms = started.has(m.id) ? performance.now() - started.get(m.id) : null;
  started.delete(m.id);
  state.renders.push({ id: m.id, ms, runMs: m.runMs ?? null, outcome: m.type });
  if (m.id === state.rendering) state.rendering = 0;
  if (m.type === 'done') {
    if (m.id === state.requested) show(m.id, new Uint8Array(m.rgba), m.text);
  } else if (m.type === 'error') {
    state.failure = { id: m.id, message: m.message };
    if (m.id === state.requested || m.id === 0) say(m.message, true);
  }
  if (state.rendering === 0 && m.id === state.requested) ui.progress.hidden = true;
}

// --- rendering ----------------------------------------------------------------

function parseSeed() {
  const text = ui.seed.value.trim();
  const { min, max } = state.vocabulary.seed;
  if (!/^-?\d+$/.test(text)) return null;
  const value = Number(text);
  return value >= min && value <= max ? value : null;
}

function currentParms() {
  return {
    direction: state.vocabulary.directions[state.direction],
    length: Number(ui.length.value),
    brightness: Number(ui.brightness.value),
    seed: parseSeed(),
    dark: ui.dark.value,
    light: ui.light.value,
  };
}

const packed = (colour) => parseInt(colour.slice(1), 16);

async function rerender() {
  ui.lengthValue.value = ui.length.value;
  ui.brightnessValue.value = ui.brightness.value;
  const parms = currentParms();
  const seedOk = parms.seed !== null;
  ui.seed.setAttribute('aria-invalid', seedOk ? 'false' : 'true');
  if (!seedOk) {
    const { min, max } = state.vocabulary.seed;
    return say(`The seed must be a whole number from ${min} to ${max}.`, true);
  }
  if (!state.picture) return;
  const id = ++state.requested;
  if (shared) Atomics.store(shared, 0, id);
  if (state.rendering && !shared) {
    // No shared memory: the run in progress is stopped by ending its worker.
    worker.terminate();
    state.renders.push({ id: state.rendering, ms: null, outcome: 'stopped' });
    state.rendering = 0;
    await startWorker();
    sendPicture();
    if (id !== state.requested) return;
  }
  state.rendering = id;
  started.set(id, performance.now());
  ui.progress.value = 0;
  ui.progress.hidden = false;
  // The worker has the module write the parameter text from the four values.
  worker.postMessage({
    type: 'render', id, direction: parms.direction.id, length: parms.length, brightness: parms.brightness,
    seed: parms.seed, dark: packed(parms.dark), light: packed(parms.light),
  });
}

function show(id, rgba, text) {
  const p = state.picture;
  state.result = { id, rgba, text };
  ui.canvas.width = p.width;
  ui.canvas.height = p.height;
  const context = ui.canvas.getContext('2d');
  context.putImageData(new ImageData(new Uint8ClampedArray(rgba.buffer, rgba.byteOffset, rgba.byteLength), p.width, p.height), 0, 0);
  ui.canvas.hidden = false;
  ui.placeholder.hidden = true;
  ui.download.disabled = false;
  ui.command.value = commandLine(text);
  if (state.times.firstPreview === null) state.times.firstPreview = performance.now();
  say(`${p.name}: ${p.width} x ${p.height}${p.gray ? ', gray' : ''}${p.alpha ? ', with alpha' : ''}.`);
}

function quoteShell(value) {
  return /^[A-Za-z0-9._\/-]+$/.test(value) ? value : `'${value.replace(/'/g, "'\\''")}'`;
}

function outputName(name) {
  const dot = name.lastIndexOf('.');
  return `${dot > 0 ? name.slice(0, dot) : name}-scrivelle.png`;
}

function commandLine(text) {
  const p = state.picture;
  const parts = ['scrivelle', 'render', '--parms', `"${text}"`];
  const dark = ui.dark.value.slice(1), light = ui.light.value.slice(1);
  if (dark !== '000000' || light !== 'ffffff') parts.push('--colors', `${dark},${light}`);
  parts.push(quoteShell(p.name), quoteShell(outputName(p.name)));
  return parts.join(' ');
}

function say(text, error = false) {
  ui.message.textContent = text;
  ui.message.classList.toggle('error', error);
  ui.message.setAttribute('role', error ? 'alert' : 'status');
}

// --- the picture ----------------------------------------------------------------

async function open(file) {
  if (!file) return;
  let picture;
  say(`Reading ${file.name}…`);
  try {
    picture = await readPicture(file, MAX_PIXELS);
  } catch (error) {
    // The picture shown before stays; the chooser no longer names the file refused.
    ui.picture.value = '';
    say(error instanceof PictureError ? error.message : `${file.name} cannot be read: ${error.message}`, true);
    return;
  }
  state.picture = { name: file.name, ...picture };
  await workerReady;
  sendPicture();
  await rerender();
}

async function download() {
  if (!state.result) return;
  const p = state.picture;
  const channels = (p.gray ? 1 : 3) + (p.alpha ? 1 : 0);
  const blob = await encodePng(state.result.rgba, p.width, p.height, channels);
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = outputName(p.name);
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 60_000);
}

// --- the controls ---------------------------------------------------------------

function buildControls(v) {
  ui.directions.replaceChildren(...v.directions.map((d, i) => {
    const button = document.createElement('button');
    button.type = 'button';
    button.title = d.caption;
    button.setAttribute('aria-label', d.title);
    button.setAttribute('aria-pressed', 'false');
    const image = document.createElement('img');
    image.src = d.bitmap;
    image.alt = '';
    button.append(image);
    button.addEventListener('click', () => chooseDirection(i));
    return button;
  }));
  const index = v.directions.findIndex((d) => d.id === v.defaultDirection);
  state.direction = index < 0 ? 0 : index;
  markDirection();
  for (const [input, range] of [[ui.length, v.length], [ui.brightness, v.brightness]]) {
    input.min = range.min;
    input.max = range.max;
    input.step = 1;
    input.value = range.fallback;
  }
  // The module's own default seed: the clock, in seconds.
  ui.seed.value = String(Math.floor(Date.now() / 1000) % 2147483648);
  ui.limit.textContent = `PNG, JPEG, WebP, GIF or BMP; at most ${megapixels(MAX_PIXELS)}.`;
}

function markDirection() {
  [...ui.directions.children].forEach((b, i) => b.setAttribute('aria-pressed', i === state.direction ? 'true' : 'false'));
}

function chooseDirection(i) {
  state.direction = i;
  markDirection();
  rerender();
}

function setView(actual) {
  ui.view.classList.toggle('actual', actual);
  ui.view.classList.toggle('fit', !actual);
  ui.fit.setAttribute('aria-pressed', String(!actual));
  ui.actual.setAttribute('aria-pressed', String(actual));
}

function wire() {
  ui.picture.addEventListener('change', () => open(ui.picture.files[0]));
  for (const input of [ui.length, ui.brightness, ui.dark, ui.light]) input.addEventListener('input', rerender);
  ui.seed.addEventListener('input', rerender);
  ui.newSeed.addEventListener('click', () => {
    const { min, max } = state.vocabulary.seed;
    const random = crypto.getRandomValues(new Uint32Array(1))[0];
    ui.seed.value = String(Math.max(min, Math.min(max, random % 2147483648)));
    rerender();
  });
  ui.download.addEventListener('click', download);
  ui.fit.addEventListener('click', () => setView(false));
  ui.actual.addEventListener('click', () => setView(true));

  // Dropping a file anywhere on the page opens it.
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    ui.view.classList.add('dropping');
  });
  document.addEventListener('dragleave', () => ui.view.classList.remove('dropping'));
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    ui.view.classList.remove('dropping');
    open(event.dataTransfer.files[0]);
  });

  // Panning the 1:1 view: by dragging, or by the arrow keys (a step), Page Up
  // and Page Down (a screen), Home and End.
  const steps = {
    ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1],
  };
  ui.view.addEventListener('keydown', (event) => {
    if (!ui.view.classList.contains('actual') || event.altKey || event.ctrlKey || event.metaKey) return;
    const v = ui.view, step = event.shiftKey ? 200 : 40;
    if (steps[event.key]) v.scrollBy(steps[event.key][0] * step, steps[event.key][1] * step);
    else if (event.key === 'PageDown' || event.key === 'PageUp') v.scrollBy(0, (event.key === 'PageDown' ? 1 : -1) * v.clientHeight * 0.9);
    else if (event.key === 'Home') v.scrollTo(0, 0);
    else if (event.key === 'End') v.scrollTo(v.scrollWidth, v.scrollHeight);
    else return;
    event.preventDefault();
  });
  let pan = null;
  ui.view.addEventListener('pointerdown', (event) => {
    if (!ui.view.classList.contains('actual')) return;
    pan = { x: event.clientX, y: event.clientY, left: ui.view.scrollLeft, top: ui.view.scrollTop };
    ui.view.setPointerCapture(event.pointerId);
    ui.view.classList.add('panning');
  });
  ui.view.addEventListener('pointermove', (event) => {
    if (!pan) return;
    ui.view.scrollLeft = pan.left - (event.clientX - pan.x);
    ui.view.scrollTop = pan.top - (event.clientY - pan.y);
  });
  const endPan = () => { pan = null; ui.view.classList.remove('panning'); };
  ui.view.addEventListener('pointerup', endPan);
  ui.view.addEventListener('pointercancel', endPan);
}

async function main() {
  wire();
  let vocabulary;
  try {
    vocabulary = await startWorker();
  } catch (error) {
    say(`The renderer cannot start in this browser: ${error.message}`, true);
    return;
  }
  state.vocabulary = vocabulary;
  buildControls(vocabulary);
  state.times.ready = performance.now();
  rerender();
  // A file chosen before the renderer was up.
  if (ui.picture.files[0] && !state.picture) open(ui.picture.files[0]);
}

main();
