// Test helpers: the stand-in cloud service started in-process, and its control API.
import { startStandin } from "../../testing/cloud/server.mjs";

export type Standin = Awaited<ReturnType<typeof startStandin>>;
export { startStandin };

export const SEED_USER = { email: "hekim@nuvak.test", password: "deneme-parola" };

export async function control(standin: Standin, method: string, path: string, body?: unknown): Promise<any> {
  const res = await fetch(standin.url + path, {
    method,
    headers: {
      "X-Control-Token": standin.controlToken,
      ...(body !== undefined ? { "Content-Type": "application/json" } : {}),
    },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  return text ? JSON.parse(text) : null;
}
