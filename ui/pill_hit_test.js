// Which pixels of a pill design's background image belong to the pill: a
// press on a pixel that is at least half opaque may start a window drag, a
// press on a transparent margin may not. Stateless; the page keeps the
// decoded alpha buffer ({w, h, data: RGBA bytes}) of the current image.
"use strict";

var PillHitTest = (function () {
  var DEFAULT_THRESHOLD = 128;

  function positive(n) {
    return typeof n === "number" && n > 0;
  }

  // The image's pixels at natural size, or null when the image is not
  // decoded yet or may not be read back (the caller then refuses the drag).
  function decodeAlpha(img, doc) {
    var d = doc === undefined ? (typeof document === "undefined" ? null : document) : doc;
    if (!img || !d) return null;
    var w = img.naturalWidth, h = img.naturalHeight;
    if (!positive(w) || !positive(h)) return null;
    try {
      var canvas = d.createElement("canvas");
      canvas.width = w;
      canvas.height = h;
      var ctx = canvas.getContext("2d", { willReadFrequently: true });
      if (!ctx) return null;
      ctx.drawImage(img, 0, 0);
      var pixels = ctx.getImageData(0, 0, w, h);
      return { w: w, h: h, data: pixels.data };
    } catch (e) {
      return null;
    }
  }

  // A point in window coordinates to a pixel of an image shown in `rect`
  // with natural size w × h; null outside (the right and bottom edges are
  // outside).
  function mapClientToImage(clientX, clientY, rect, w, h) {
    if (!rect || !(rect.width > 0) || !(rect.height > 0) || !positive(w) || !positive(h)) return null;
    var sx = (clientX - rect.left) / rect.width;
    var sy = (clientY - rect.top) / rect.height;
    if (!(sx >= 0 && sx < 1 && sy >= 0 && sy < 1)) return null;
    return {
      x: Math.min(w - 1, Math.max(0, Math.floor(sx * w))),
      y: Math.min(h - 1, Math.max(0, Math.floor(sy * h)))
    };
  }

  // 0 … 255; 0 for a missing buffer and for a pixel outside it.
  function alphaAt(buf, x, y) {
    if (!buf || !buf.data || !positive(buf.w) || !positive(buf.h)) return 0;
    var px = Math.trunc(x), py = Math.trunc(y);
    if (!(px >= 0 && px < buf.w && py >= 0 && py < buf.h)) return 0;
    var a = buf.data[(py * buf.w + px) * 4 + 3];
    return typeof a === "number" ? a : 0;
  }

  function isDraggableAt(buf, x, y, threshold) {
    var limit = threshold === undefined ? DEFAULT_THRESHOLD : threshold;
    return alphaAt(buf, x, y) >= limit;
  }

  return Object.freeze({
    decodeAlpha: decodeAlpha,
    mapClientToImage: mapClientToImage,
    alphaAt: alphaAt,
    isDraggableAt: isDraggableAt
  });
})();
