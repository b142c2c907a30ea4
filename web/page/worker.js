// The renderer's thread: holds the module (WebAssembly) and the picture's
// pixels in its memory, renders on request and hands the result back.
//
// Messages in:  {type: 'picture', width, height, gray, rgba (ArrayBuffer)}
//               {type: 'render', id, direction, length, brightness, seed, dark, light}
// Messages out: {type: 'ready', vocabulary} once the module is up, or
//               {type: 'failed', message}
//               {type: 'progress', id, done, total}
//               {type: 'done', id, text, runMs, rgba (ArrayBuffer)}
//               {type: 'stopped', id} / {type: 'error', id, message}
// A render stops when the page's `latest` request number (a shared Int32
// word, where the page can share memory) moves past it: the module's
// progress callback asks before every line. Where memory cannot be shared
// the page ends the worker instead.
'use strict';

importScripts('scrivelle.js');

let module = null;
let latest = null;  // Int32Array over the page's shared word, or null
let picture = null; // {width, height, gray, pointer}
let running = 0;    // the request being rendered
let lastPost = 0;

const text = (pointer) => module.UTF8ToString(pointer);

function vocabulary() {
  const directions = [];
  for (let i = 0; i < module._sv_direction_count(); i++) {
    directions.push({
      id: module._sv_direction_id(i),
      name: text(module._sv_direction_name(i)),
      title: text(module._sv_direction_title(i)),
      caption: text(module._sv_direction_caption(i)),
      bitmap: `bitmaps/${module._sv_direction_bitmap(i)}.bmp`,
    });
  }
  const range = (which) => ({
    min: module._sv_range_min(which), max: module._sv_range_max(which), fallback: module._sv_range_default(which),
  });
  return {
    directions, defaultDirection: module._sv_default_direction(),
    length: range(0), brightness: range(1),
    seed: { min: module._sv_seed_min(), max: module._sv_seed_max() },
  };
}

// Makes a string in the module's memory; the caller frees it.
function cString(value) {
  const bytes = module.lengthBytesUTF8(value) + 1;
  const pointer = module._sv_alloc(bytes);
  module.stringToUTF8(value, pointer, bytes);
  return pointer;
}

function onProgress(done, total) {
  const now = performance.now();
  if (now - lastPost > 40 || done >= total) {
    lastPost = now;
    postMessage({ type: 'progress', id: running, done, total });
  }
  return latest && Atomics.load(latest, 0) !== running ? 1 : 0;
}

function setPicture(message) {
  if (picture) module._sv_free(picture.pointer);
  module._sv_release();
  picture = null;
  const bytes = message.width * message.height * 4;
  const pointer = module._sv_alloc(bytes);
  if (!pointer) return false;
  module.HEAPU8.set(new Uint8Array(message.rgba), pointer);
  picture = { width: message.width, height: message.height, gray: message.gray, pointer };
  return true;
}

function render(message) {
  running = message.id;
  lastPost = 0;
  const made = text(module._sv_parms_text(message.direction, message.length, message.brightness, message.seed));
  if (!made) return postMessage({ type: 'error', id: message.id, message: `${text(module._sv_problem())}.` });
  const parms = cString(made);
  const result = module._sv_render(picture.pointer, picture.width, picture.height, picture.gray ? 1 : 0, parms,
    message.dark, message.light);
  module._sv_free(parms);
  if (result === 0) return postMessage({ type: 'stopped', id: message.id });
  if (result < 0) {
    const why = { '-1': 'There is not enough memory to render this picture.',
      '-2': 'The module refuses this stroke length.', '-3': 'The module does not answer.' }[result];
    return postMessage({ type: 'error', id: message.id, message: why });
  }
  // The result comes out in bands, through a small buffer of the module's
  // memory, into a buffer that goes to the page whole.
  const { width, height } = picture;
  const out = new Uint8Array(width * height * 4);
  const bandRows = Math.max(1, Math.floor((4 << 20) / (width * 4)));
  const band = module._sv_alloc(bandRows * width * 4);
  for (let y = 0; y < height; y += bandRows) {
    const rows = Math.min(bandRows, height - y);
    module._sv_result_rows(picture.pointer, band, y, rows);
    out.set(module.HEAPU8.subarray(band, band + rows * width * 4), y * width * 4);
  }
  module._sv_free(band);
  module._sv_release();
  postMessage({ type: 'done', id: message.id, text: text(module._sv_run_text()), runMs: module._sv_run_ms(), rgba: out.buffer },
    [out.buffer]);
}

const pending = [];
onmessage = (event) => {
  if (!module) return void pending.push(event.data);
  handle(event.data);
};

function handle(message) {
  if (message.type === 'shared') latest = new Int32Array(message.buffer);
  else if (message.type === 'picture') {
    if (!setPicture(message)) postMessage({ type: 'error', id: 0, message: 'There is not enough memory for this picture.' });
  } else if (message.type === 'render') {
    if (!picture) return;
    // A request already passed by a later one is not started.
    if (latest && Atomics.load(latest, 0) !== message.id) return void postMessage({ type: 'stopped', id: message.id });
    render(message);
  }
}

createScrivelle({ onProgress }).then((instance) => {
  module = instance;
  module.onProgress = onProgress;
  if (!module._sv_bind()) return postMessage({ type: 'failed', message: 'The module does not answer.' });
  postMessage({ type: 'ready', vocabulary: vocabulary() });
  for (const message of pending.splice(0)) handle(message);
}, (error) => postMessage({ type: 'failed', message: `The module could not be loaded: ${error}` }));
