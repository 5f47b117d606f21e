// Tile pictures that a page reads from the app by id (a JPEG data URL, or null for none), each
// read once until the app says it changed.
import { useEffect, useState } from 'react';
import { invoke } from '../../../bridge';

const JPEG = 'data:image/jpeg;base64,';

export interface PictureCache {
  read(id: string): Promise<string | null>;
  // The next read asks the app again.
  forget(id: string): void;
  // Every id that had no picture is asked again.
  forgetMissing(): void;
  // The picture of `id` while `wanted`; a new `version` reads it again, showing the old one
  // until the new one is there.
  usePicture(id: string, wanted: boolean, version: number): string | null;
}

type Call = (command: string, args: { id: string }) => Promise<unknown>;

export function pictureCache(command: string, call: Call = invoke): PictureCache {
  const pictures = new Map<string, Promise<string | null>>();
  const missing = new Set<string>();
  const read = (id: string) => {
    let pending = pictures.get(id);
    if (!pending) {
      pending = call(command, { id }).then(
        (url) => (typeof url === 'string' && url.startsWith(JPEG) ? url : null),
        () => null,
      );
      pending.then((url) => (url ? missing.delete(id) : missing.add(id)));
      pictures.set(id, pending);
    }
    return pending;
  };
  const forget = (id: string) => {
    pictures.delete(id);
    missing.delete(id);
  };
  return {
    read,
    forget,
    forgetMissing() {
      for (const id of [...missing]) forget(id);
    },
    usePicture(id, wanted, version) {
      const [shown, setShown] = useState<{ id: string; url: string | null } | null>(null);
      useEffect(() => {
        if (!wanted) {
          setShown(null);
          return;
        }
        let current = true;
        void read(id).then((url) => current && setShown({ id, url }));
        return () => {
          current = false;
        };
      }, [id, wanted, version]);
      return shown && shown.id === id ? shown.url : null;
    },
  };
}
