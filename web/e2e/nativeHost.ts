// The native side of the cloud session for end-to-end pages, kept in the test process so that it
// outlives page reloads: the session store's commands over in-memory "files", with the same
// answers and CloudError shapes as the native store, failures injectable per command. The page's
// fake shell forwards every command without a fixed answer here (scenario.host).
import type { Page } from "playwright-core";

export const HOST_BINDING = "__nuvakNativeHost";

export type HostAnswer = { ok: true; value: unknown } | { ok: false; error: unknown };

export interface Tokens {
  accessToken: string;
  refreshToken: string;
  accessExpiresAt: string;
  refreshExpiresAt: string;
}

export interface Profile {
  id: string;
  email: string;
  firstName: string;
  lastName: string;
}

// 63 bytes of base64 (84 characters) and the key-derivation settings of a real backup.
const FAKE_BACKUP = {
  blob: Buffer.alloc(63, 7).toString("base64"),
  kdfParams: { algo: "argon2id", version: 19, memoryKib: 65536, iterations: 3, parallelism: 1, salt: "c2FsdHNhbHRzYWx0c2FsdA==" },
};

const TOKEN_FIELDS = ["accessToken", "refreshToken", "accessExpiresAt", "refreshExpiresAt"] as const;

export class NativeHost {
  tokens = new Map<string, Tokens>();
  profiles = new Map<string, Profile>();
  lastUser: string | null = null;
  apiUrl = "";
  knownEmails: string[] = [];
  /** Every command that reached the host, in order. */
  calls: { cmd: string; args: Record<string, unknown> }[] = [];
  /** Commands this host does not know (answered null). */
  unknownCalls: string[] = [];
  private failures = new Map<string, { error: unknown; times: number }>();

  /** The next `times` calls of `cmd` reject with `error`. */
  fail(cmd: string, error: unknown, times = 1): void {
    this.failures.set(cmd, { error, times });
  }

  /** Installs the host into a page before it loads. */
  async attach(page: Page): Promise<void> {
    await page.exposeBinding(HOST_BINDING, (_source, cmd: string, args: Record<string, unknown>) => this.call(cmd, args ?? {}));
  }

  call(cmd: string, args: Record<string, unknown>): HostAnswer {
    this.calls.push({ cmd, args: structuredClone(args) });
    const failure = this.failures.get(cmd);
    if (failure) {
      if (--failure.times <= 0) this.failures.delete(cmd);
      return { ok: false, error: failure.error };
    }
    try {
      return { ok: true, value: this.answer(cmd, args) ?? null };
    } catch (e) {
      return { ok: false, error: e instanceof Error ? e.message : e };
    }
  }

  private answer(cmd: string, a: Record<string, unknown>): unknown {
    const userId = a.userId as string;
    switch (cmd) {
      case "cloud_load_tokens":
        return this.tokens.get(userId) ?? null;
      case "cloud_save_tokens": {
        const t = a.tokens as Record<string, unknown>;
        if (!TOKEN_FIELDS.every((k) => typeof t?.[k] === "string")) throw new Error("invalid args `tokens`");
        this.tokens.set(userId, Object.fromEntries(TOKEN_FIELDS.map((k) => [k, t[k]])) as unknown as Tokens);
        return null;
      }
      case "cloud_clear_tokens":
        this.tokens.delete(userId);
        return null;
      case "cloud_remember_last_user":
        this.lastUser = userId;
        return null;
      case "cloud_get_last_user":
        return this.lastUser;
      case "cloud_clear_last_user":
        this.lastUser = null;
        return null;
      case "cloud_save_profile": {
        const p = a.profile as Profile;
        this.profiles.set(userId, { id: p.id, email: p.email, firstName: p.firstName ?? "", lastName: p.lastName ?? "" });
        return null;
      }
      case "cloud_load_profile":
        return this.profiles.get(userId) ?? null;
      case "cloud_clear_profile":
        this.profiles.delete(userId);
        return null;
      case "cloud_get_api_url":
        return this.apiUrl;
      case "cloud_set_api_url":
        this.apiUrl = a.url as string;
        return null;
      case "cloud_get_known_emails":
        return [...this.knownEmails];
      case "cloud_add_known_email": {
        const email = (a.email as string).trim().toLowerCase();
        if (email) this.knownEmails = [email, ...this.knownEmails.filter((e) => e !== email)].slice(0, 5);
        return null;
      }
      case "cloud_remove_known_email": {
        const email = (a.email as string).trim().toLowerCase();
        this.knownEmails = this.knownEmails.filter((e) => e !== email);
        return null;
      }
      case "crypto_provision_master_key":
        return null;
      case "crypto_build_key_backup":
        return structuredClone(FAKE_BACKUP);
      case "usage_pending":
        return [];
      case "usage_ack":
        return null;
      default:
        this.unknownCalls.push(cmd);
        return null;
    }
  }
}
