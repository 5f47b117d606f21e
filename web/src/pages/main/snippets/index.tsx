// Placeholder until the snippets page lands; the shell relies only on these exports.
import type { PageProps } from '../context';

export type Snippet = Record<string, unknown>;

export interface SnippetsPageProps extends PageProps {
  snippets: Snippet[] | null;
  // Reads `snippets_all` again.
  reload(): Promise<void>;
}

// Snippets whose code or title is not blank.
export function countSnippets(_snippets: Snippet[] | null): number {
  return 0;
}

export function SnippetsPage(_props: SnippetsPageProps) {
  return <p className="muted">Snippets</p>;
}
