import { useEffect, useState } from 'react';
import { invoke } from '../../../bridge';

// Pictures of saved answers do not change, so each is read once per page; null: none to show.
const cache = new Map<string, Promise<string | null>>();

function readThumbnail(id: string): Promise<string | null> {
  let pending = cache.get(id);
  if (!pending) {
    pending = invoke<string | null>('history_thumbnail', { id }).then(
      (url) => (typeof url === 'string' && url.startsWith('data:image/') ? url : null),
      () => null,
    );
    cache.set(id, pending);
  }
  return pending;
}

export function useThumbnail(id: string, hasPicture: boolean): string | null {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    setUrl(null);
    if (!hasPicture) return;
    let current = true;
    void readThumbnail(id).then((found) => current && setUrl(found));
    return () => {
      current = false;
    };
  }, [id, hasPicture]);
  return url;
}
