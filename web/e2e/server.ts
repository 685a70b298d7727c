// A static server for end-to-end pages on 127.0.0.1 that answers like the native shell's asset
// handler: unknown paths fall back to the page (the query stays with the browser), and every
// page is sent with the production content security policy, whose connect-src names the cloud
// address of the end-to-end build (the stand-in cloud service that scripts/run-tests.mjs starts).
import { createServer, type Server } from "node:http";
import { readFile, stat } from "node:fs/promises";
import { extname, join, resolve, sep } from "node:path";

/** The stand-in cloud service of this run and its control token (set by scripts/run-tests.mjs). */
export const E2E_CLOUD_ORIGIN = process.env.NUVAK_E2E_CLOUD_URL ?? "";
export const E2E_CLOUD_CONTROL = process.env.NUVAK_E2E_CLOUD_CONTROL ?? "";

export const PRODUCTION_POLICY = [
  "default-src 'self'",
  "script-src 'self'",
  "style-src 'self' 'unsafe-inline'",
  "img-src 'self' data:",
  "font-src 'self' data:",
  `connect-src 'self' ipc: http://ipc.localhost${E2E_CLOUD_ORIGIN ? " " + E2E_CLOUD_ORIGIN : ""}`,
  "object-src 'none'",
  "base-uri 'self'",
  "form-action 'self'",
  "frame-src 'none'",
].join("; ");

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".ico": "image/x-icon",
  ".png": "image/png",
  ".mp3": "audio/mpeg",
  ".json": "application/json",
};

async function isFile(path: string): Promise<boolean> {
  try {
    return (await stat(path)).isFile();
  } catch {
    return false;
  }
}

/** The file a request path names, after the page fallbacks; null when it leaves the root. */
export async function resolveAsset(root: string, urlPath: string): Promise<string | null> {
  let path = urlPath.split("?")[0].replace(/\/+$/, "");
  try {
    path = decodeURIComponent(path);
  } catch {
    return null;
  }
  if (path === "") path = "/index.html";
  const base = resolve(root);
  const inside = (p: string) => p === base || p.startsWith(base + sep);
  for (const candidate of [path, path + ".html", path + "/index.html", "/index.html"]) {
    const full = resolve(join(base, candidate));
    if (!inside(full)) return null;
    if (await isFile(full)) return full;
  }
  return null;
}

export async function startStaticServer(root: string): Promise<{ url: string; close(): Promise<void> }> {
  const server: Server = createServer(async (req, res) => {
    const file = await resolveAsset(root, req.url ?? "/");
    if (!file) {
      res.writeHead(404).end();
      return;
    }
    const type = TYPES[extname(file)] ?? "application/octet-stream";
    const headers: Record<string, string> = { "Content-Type": type, "Cache-Control": "no-store" };
    if (file.endsWith(".html")) headers["Content-Security-Policy"] = PRODUCTION_POLICY;
    res.writeHead(200, headers).end(await readFile(file));
  });
  await new Promise<void>((ok) => server.listen(0, "127.0.0.1", ok));
  const address = server.address();
  if (!address || typeof address === "string") throw new Error("no port");
  return {
    url: `http://127.0.0.1:${address.port}`,
    close: () => new Promise<void>((ok) => server.close(() => ok())),
  };
}
