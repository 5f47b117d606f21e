// Pictures pasted or dropped into a note become data: URLs inside its HTML, as the notch's file
// drop makes them; large ones are scaled down first, so a screenshot does not make the note
// tens of megabytes.

export const MAX_PICTURE_SIDE = 2000;
const KEPT_TYPES = ['image/png', 'image/jpeg', 'image/gif', 'image/webp'];

// The size that fits within max × max, aspect kept, each side rounded and at least 1.
export function fitWithin(width: number, height: number, max = MAX_PICTURE_SIDE): [number, number] {
  if (width <= max && height <= max) return [width, height];
  const scale = Math.min(max / width, max / height);
  return [Math.max(1, Math.round(width * scale)), Math.max(1, Math.round(height * scale))];
}

export function isPictureFile(file: { type: string }): boolean {
  return file.type.startsWith('image/');
}

function readAsDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error?.message ?? 'The picture could not be read.');
    reader.readAsDataURL(blob);
  });
}

function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject('That picture could not be opened.');
    image.src = url;
  });
}

export async function pictureToDataUrl(file: Blob): Promise<string> {
  const url = URL.createObjectURL(file);
  try {
    const image = await loadImage(url);
    const [width, height] = fitWithin(image.naturalWidth, image.naturalHeight);
    const keep = KEPT_TYPES.includes(file.type);
    // Animated GIFs would lose their frames on a canvas; they go in as they are.
    if (keep && (file.type === 'image/gif' || (width === image.naturalWidth && height === image.naturalHeight)))
      return await readAsDataUrl(file);
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext('2d');
    if (!context) throw 'That picture could not be opened.';
    context.drawImage(image, 0, 0, width, height);
    return file.type === 'image/jpeg' ? canvas.toDataURL('image/jpeg', 0.85) : canvas.toDataURL('image/png');
  } finally {
    URL.revokeObjectURL(url);
  }
}
