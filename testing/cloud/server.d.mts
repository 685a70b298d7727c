// Types of the stand-in's programmatic start, for the web tests that run it in-process.
export const MEDIA_TYPE: string;
export const ROUTES: { op: string; method: string; path: string; auth: boolean | 'optional' }[];
export function startStandin(options?: { port?: number; seed?: Record<string, unknown> }): Promise<{
  url: string;
  controlToken: string;
  close(): Promise<void>;
}>;
