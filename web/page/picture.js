// Pictures as the page reads them: the browser decodes the file, and its
// pixels are read as the file holds them (no colour conversion, alpha not
// premultiplied). Whether the picture is gray and has alpha is taken from
// the file's own header, as the command line takes it, since the browser
// hands every picture over as RGBA.

export class PictureError extends Error {}

const be32 = (b, i) => ((b[i] << 24) | (b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3]) >>> 0;
const le32 = (b, i) => (b[i] | (b[i + 1] << 8) | (b[i + 2] << 16) | (b[i + 3] << 24)) >>> 0;
const le16 = (b, i) => b[i] | (b[i + 1] << 8);
const be16 = (b, i) => (b[i] << 8) | b[i + 1];
const ascii = (b, i, n) => String.fromCharCode(...b.subarray(i, i + n));

// What the header of `b` says: { format, width, height, gray, alpha } with
// gray and alpha true, false or null (not known before decoding); null when
// the format is not one the page knows (the browser may still decode it).
export function sniff(b) {
  if (b.length >= 33 && be32(b, 0) === 0x89504e47 && ascii(b, 12, 4) === 'IHDR') {
    const type = b[25];
    // tRNS, where there is one, comes before the image data.
    let trns = false;
    for (let at = 8; at + 8 <= b.length;) {
      const length = be32(b, at), name = ascii(b, at + 4, 4);
      if (name === 'tRNS') { trns = true; break; }
      if (name === 'IDAT' || name === 'IEND') break;
      at += 12 + length;
    }
    return {
      format: 'png', width: be32(b, 16), height: be32(b, 20),
      gray: type === 0 || type === 4, alpha: type === 4 || type === 6 || trns,
    };
  }
  if (b.length >= 4 && b[0] === 0xff && b[1] === 0xd8) {
    // The frame header (SOF0 to SOF15 but DHT, JPG and DAC) gives the size and
    // the number of components.
    for (let at = 2; at + 9 < b.length;) {
      if (b[at] !== 0xff) { at++; continue; }
      const marker = b[at + 1];
      if (marker === 0xff) { at++; continue; }
      if (marker === 0xd8 || (marker >= 0xd0 && marker <= 0xd7) || marker === 0x01) { at += 2; continue; }
      const length = be16(b, at + 2);
      if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
        return { format: 'jpeg', width: be16(b, at + 7), height: be16(b, at + 5), gray: b[at + 9] === 1, alpha: false };
      }
      if (marker === 0xda) break;
      at += 2 + length;
    }
    return { format: 'jpeg', width: 0, height: 0, gray: false, alpha: false };
  }
  if (b.length >= 10 && ascii(b, 0, 3) === 'GIF') {
    return { format: 'gif', width: le16(b, 6), height: le16(b, 8), gray: false, alpha: null };
  }
  if (b.length >= 30 && b[0] === 0x42 && b[1] === 0x4d) {
    const headerSize = le32(b, 14);
    const width = headerSize >= 40 ? Math.abs(le32(b, 18) | 0) : le16(b, 18);
    const height = headerSize >= 40 ? Math.abs(le32(b, 22) | 0) : le16(b, 20);
    return { format: 'bmp', width, height, gray: bmpPaletteIsGray(b), alpha: null };
  }
  if (b.length >= 30 && ascii(b, 0, 4) === 'RIFF' && ascii(b, 8, 4) === 'WEBP') {
    const chunk = ascii(b, 12, 4);
    if (chunk === 'VP8X') {
      const w = 1 + (b[24] | (b[25] << 8) | (b[26] << 16)), h = 1 + (b[27] | (b[28] << 8) | (b[29] << 16));
      return { format: 'webp', width: w, height: h, gray: false, alpha: (b[20] & 0x10) !== 0 };
    }
    if (chunk === 'VP8L') {
      const bits = le32(b, 21);
      return { format: 'webp', width: 1 + (bits & 0x3fff), height: 1 + ((bits >>> 14) & 0x3fff), gray: false, alpha: null };
    }
    if (chunk === 'VP8 ') {
      return { format: 'webp', width: le16(b, 26) & 0x3fff, height: le16(b, 28) & 0x3fff, gray: false, alpha: false };
    }
  }
  return null;
}

// BMP has no gray pictures, but palettes of grays: such a picture reads as gray.
function bmpPaletteIsGray(b) {
  const headerSize = le32(b, 14);
  if (headerSize < 40 || le16(b, 28) > 8) return false;
  const start = 14 + headerSize, end = Math.min(le32(b, 10), b.length);
  if (end <= start) return false;
  for (let at = start; at + 4 <= end; at += 4) if (b[at] !== b[at + 1] || b[at] !== b[at + 2]) return false;
  return true;
}

// The RGBA pixels of `bitmap`, read through WebGL: a texture uploaded without
// premultiplying or converting, read back as it is. A 2D canvas would keep
// its pixels premultiplied and lose the colour under transparent pixels.
// Pictures larger than a texture are read in tiles.
function pixelsThroughWebGL(bitmap) {
  const width = bitmap.width, height = bitmap.height;
  const gl = new OffscreenCanvas(1, 1).getContext('webgl2', { premultipliedAlpha: false, antialias: false });
  if (!gl) return null;
  const out = new Uint8Array(width * height * 4);
  const tile = Math.min(gl.getParameter(gl.MAX_TEXTURE_SIZE), 4096);
  const texture = gl.createTexture();
  const framebuffer = gl.createFramebuffer();
  gl.bindTexture(gl.TEXTURE_2D, texture);
  gl.bindFramebuffer(gl.FRAMEBUFFER, framebuffer);
  gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
  gl.pixelStorei(gl.UNPACK_COLORSPACE_CONVERSION_WEBGL, gl.NONE);
  gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
  gl.pixelStorei(gl.PACK_ALIGNMENT, 1);
  gl.pixelStorei(gl.PACK_ROW_LENGTH, width);
  try {
    for (let y = 0; y < height; y += tile) {
      for (let x = 0; x < width; x += tile) {
        const w = Math.min(tile, width - x), h = Math.min(tile, height - y);
        gl.pixelStorei(gl.UNPACK_SKIP_PIXELS, x);
        gl.pixelStorei(gl.UNPACK_SKIP_ROWS, y);
        gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, w, h, 0, gl.RGBA, gl.UNSIGNED_BYTE, bitmap);
        gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, texture, 0);
        if (gl.checkFramebufferStatus(gl.FRAMEBUFFER) !== gl.FRAMEBUFFER_COMPLETE) return null;
        gl.pixelStorei(gl.PACK_SKIP_PIXELS, x);
        gl.pixelStorei(gl.PACK_SKIP_ROWS, y);
        gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, out);
        if (gl.getError() !== gl.NO_ERROR) return null;
      }
    }
  } finally {
    gl.deleteTexture(texture);
    gl.deleteFramebuffer(framebuffer);
    gl.getExtension('WEBGL_lose_context')?.loseContext();
  }
  return out;
}

// Without WebGL: a 2D canvas, exact for opaque pictures.
function pixelsThrough2D(bitmap) {
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  const context = canvas.getContext('2d', { willReadFrequently: true });
  context.drawImage(bitmap, 0, 0);
  const data = context.getImageData(0, 0, bitmap.width, bitmap.height, { colorSpace: 'srgb' }).data;
  return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
}

export function megapixels(pixels) {
  return `${Math.round(pixels / 1e6)} Mpx`;
}

// Reads `file` into { width, height, gray, alpha, rgba }. Throws a
// PictureError with the message to show when it cannot be read or is larger
// than `maxPixels`.
export async function readPicture(file, maxPixels) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  const header = sniff(bytes);
  const tooLarge = (w, h) => new PictureError(
    `${file.name} is ${w} x ${h} pixels, larger than this page's limit of ${megapixels(maxPixels)}: ` +
    'render it with the command line instead.');
  if (header && header.width * header.height > maxPixels) throw tooLarge(header.width, header.height);
  let bitmap;
  try {
    bitmap = await createImageBitmap(new Blob([bytes]), {
      colorSpaceConversion: 'none',
      premultiplyAlpha: 'none',
      // The command line turns JPEG files upright by their EXIF orientation
      // and no others.
      imageOrientation: header && header.format === 'jpeg' ? 'from-image' : 'none',
    });
  } catch {
    throw new PictureError(`${file.name} cannot be read as a picture by this browser.`);
  }
  try {
    const { width, height } = bitmap;
    if (width * height > maxPixels) throw tooLarge(width, height);
    const rgba = pixelsThroughWebGL(bitmap) ?? pixelsThrough2D(bitmap);
    let alpha = header ? header.alpha : null;
    if (alpha === null) {
      alpha = false;
      for (let i = 3; i < rgba.length; i += 4) if (rgba[i] !== 255) { alpha = true; break; }
    }
    return { width, height, gray: header ? header.gray : false, alpha, rgba };
  } finally {
    bitmap.close();
  }
}
