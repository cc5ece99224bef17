// Signature images live inside the signature HTML as data addresses; large photos are redrawn
// at twice their shown width so the signature stays small.
import { readAsDataUrl } from "./attachments";

export const SHOWN_MAX = 260;

export interface SignatureImage {
  src: string;
  width: number;
  height: number;
}

function decode(src: string): Promise<HTMLImageElement | null> {
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve(img.naturalWidth > 0 ? img : null);
    img.onerror = () => resolve(null);
    img.src = src;
  });
}

/** The size an image is shown at, and whether its data should be redrawn. */
export function signatureImageSize(naturalW: number, naturalH: number, type: string) {
  const width = Math.min(naturalW, SHOWN_MAX);
  const height = Math.round((naturalH * width) / naturalW);
  const raster = /^image\/(png|jpeg|webp)$/i.test(type);
  return { width, height, redraw: raster && naturalW > 2 * width, redrawWidth: 2 * width };
}

export async function readImageForSignature(file: File): Promise<SignatureImage> {
  const src = await readAsDataUrl(file);
  const img = await decode(src);
  if (!img) return { src, width: SHOWN_MAX, height: SHOWN_MAX };
  const size = signatureImageSize(img.naturalWidth, img.naturalHeight, file.type);
  if (!size.redraw) return { src, width: size.width, height: size.height };
  const canvas = document.createElement("canvas");
  canvas.width = size.redrawWidth;
  canvas.height = Math.round((img.naturalHeight * size.redrawWidth) / img.naturalWidth);
  const ctx = canvas.getContext("2d");
  if (!ctx) return { src, width: size.width, height: size.height };
  ctx.drawImage(img, 0, 0, canvas.width, canvas.height);
  const out = canvas.toDataURL(/jpe?g/i.test(file.type) ? "image/jpeg" : "image/png", 0.9);
  return { src: out, width: size.width, height: size.height };
}
