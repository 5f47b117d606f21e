import { useCallback, useState } from 'react';
import { invoke } from '../../../bridge';

// Opens a saved answer on the card; a failure is kept to show in the page that asked.
export function useOpenAnswer() {
  const [error, setError] = useState<string | null>(null);
  const open = useCallback((id: string) => {
    setError(null);
    invoke('history_open', { id }).catch((failure: string) => setError(failure));
  }, []);
  return { open, error };
}
