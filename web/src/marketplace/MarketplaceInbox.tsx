// The inbox of packages published for this user: what is not installed yet (or installed in an
// older version) with one button each. The signature is checked natively by the install command;
// this screen never judges a package itself.
import { useCallback, useEffect, useRef, useState } from "react";
import { AUTOMATIONS_CHANGED } from "../automations/model";
import { Button } from "../components/Button";
import { cloud_request } from "../cloud/client";
import { cloud_error_message } from "../cloud/errors";
import { useCloudUser } from "../cloud/session";
import { invoke_logged } from "../lib/ipc";
import { error_text } from "../lib/uiLog";
import { shell } from "../shell/adapter";
import { compare_versions, format_size, item_key, useMarketplaceInbox, type InboxItem } from "./inboxStore";
import { CustomRequestDialog } from "./CustomRequestDialog";
import { INBOX_TEXTS as T, too_old_hint, too_old_line, update_text } from "./texts";
import { EmptyState } from "../components/EmptyState";

type InstallState = { state: "installing" | "done" | "failed"; error?: string };

/** id → version of the installed automations. */
async function installedVersions(): Promise<Map<string, string>> {
  const list = await invoke_logged<unknown>("automation_list");
  const map = new Map<string, string>();
  for (const a of Array.isArray(list) ? list : []) {
    if (a && typeof a === "object" && typeof a.id === "string") {
      map.set(a.id, typeof a.version === "string" ? a.version : "0");
    }
  }
  return map;
}

/** The packages whose change waits for the engine's restart (the doctor is on duty); none when
 *  that cannot be read. */
async function waitingPackages(): Promise<Set<string>> {
  try {
    const ids = await invoke_logged<unknown>("automation_pending_changes");
    return new Set(Array.isArray(ids) ? ids.filter((id): id is string => typeof id === "string") : []);
  } catch {
    return new Set();
  }
}

export function MarketplaceInbox({ active, sidecarReady }: { active: boolean; sidecarReady: boolean }) {
  const user = useCloudUser();
  const { items, loaded, error, refresh } = useMarketplaceInbox();
  const [showing, setShowing] = useState(false);
  const [installed, setInstalled] = useState<Map<string, string>>(new Map());
  const [waiting, setWaiting] = useState<Set<string>>(new Set());
  const [appVersion, setAppVersion] = useState("");
  const [installs, setInstalls] = useState<Record<string, InstallState>>({});
  const [dialogOpen, setDialogOpen] = useState(false);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const loadInstalled = useCallback(
    (): Promise<void> =>
      Promise.all([installedVersions(), waitingPackages()]).then(
        ([m, w]) => {
          if (!live.current) return;
          setInstalled(m);
          setWaiting(w);
        },
        () => {},
      ),
    [],
  );

  // The showing steps run when the page becomes the current one, not on mount: the module stays
  // mounted, and marking everything seen unseen would zero the badge before the user looked.
  const userId = user?.id ?? null;
  useEffect(() => {
    if (!active || userId === null) return;
    let current = true;
    setShowing(true);
    void (async () => {
      await useMarketplaceInbox.getState().refresh();
      if (!current) return;
      setShowing(false);
      useMarketplaceInbox.getState().markAllSeen();
    })();
    void loadInstalled();
    shell.appVersion().then(
      (v) => current && setAppVersion(typeof v === "string" ? v : ""),
      () => current && setAppVersion(""),
    );
    return () => {
      current = false;
      // The install states belong to one visit of the screen.
      setInstalls({});
      setShowing(false);
    };
  }, [active, userId, loadInstalled]);

  // An engine that came back (after a restart for a package) lists the packages anew.
  const wasReady = useRef(sidecarReady);
  useEffect(() => {
    if (sidecarReady && !wasReady.current && active) void loadInstalled();
    wasReady.current = sidecarReady;
  }, [active, sidecarReady, loadInstalled]);

  if (!user) return <p className="text-sm text-text-muted">{T.signedOut}</p>;

  const install = async (item: InboxItem) => {
    const key = item_key(item);
    setInstalls((s) => ({ ...s, [key]: { state: "installing" } }));
    try {
      const artifact = await cloud_request("marketplace.download", undefined, {
        pathParams: { id: item.id, version: item.version },
      });
      // The item's id is the package's folder; the command checks the signature itself.
      await invoke_logged("marketplace_install", { automationId: item.id, artifact });
      if (!live.current) return;
      // Whether the engine serves it now or after the doctor's duty is known before "done" shows.
      await loadInstalled();
      if (!live.current) return;
      setInstalls((s) => ({ ...s, [key]: { state: "done" } }));
      window.dispatchEvent(new Event(AUTOMATIONS_CHANGED));
    } catch (e) {
      if (!live.current) return;
      const message = typeof e === "string" ? e : e instanceof Error ? cloud_error_message(e) : error_text(e);
      setInstalls((s) => ({ ...s, [key]: { state: "failed", error: message } }));
    }
  };

  // Installed but not yet served: the engine takes it when the doctor goes off duty. It is not
  // offered again meanwhile.
  const arriving = (i: InboxItem) => {
    const have = installed.get(i.id);
    return waiting.has(i.id) && (have === undefined || compare_versions(have, i.version) < 0);
  };
  const shown = items.filter((i) => {
    const have = installed.get(i.id);
    return have === undefined || compare_versions(have, i.version) < 0;
  });
  const justInstalled = items.filter((i) => installs[item_key(i)]?.state === "done" && !shown.includes(i));

  return (
    <section className="flex flex-col gap-3" aria-label={T.heading}>
      <div className="flex items-center gap-2">
        <h2 className="text-lg font-semibold text-text">{T.heading}</h2>
        <div className="ml-auto flex gap-2">
          <Button variant="secondary" onClick={() => setDialogOpen(true)}>
            {T.newRequest}
          </Button>
          <Button variant="secondary" onClick={() => void refresh()}>
            {T.refresh}
          </Button>
        </div>
      </div>
      <p className="text-sm text-text-muted">{T.intro}</p>
      {error && (
        <p role="alert" className="text-sm text-danger">
          {error}
        </p>
      )}
      {justInstalled.map((i) => (
        <p key={item_key(i)} role="status" className="rounded-lg bg-success-tint px-3 py-2 text-sm text-text">
          <strong>{i.name}</strong> v{i.version}: {T.done}
        </p>
      ))}
      {(showing && !loaded) || (!loaded && !error) ? (
        <p className="text-sm text-text-muted">{T.loading}</p>
      ) : items.length === 0 ? (
        <EmptyState
          title={T.emptyTitle}
          text={T.emptyText}
          action={<Button onClick={() => setDialogOpen(true)}>{T.emptyButton}</Button>}
        />
      ) : shown.length === 0 ? (
        <p className="text-sm text-text-muted">{T.allInstalled}</p>
      ) : (
        <ul className="flex flex-col gap-2">
          {shown.map((item) => (
            <InboxRow
              key={item_key(item)}
              item={item}
              installedVersion={installed.get(item.id)}
              appVersion={appVersion}
              install={installs[item_key(item)]}
              arriving={arriving(item)}
              onInstall={() => void install(item)}
            />
          ))}
        </ul>
      )}
      {dialogOpen && <CustomRequestDialog onClose={() => setDialogOpen(false)} />}
    </section>
  );
}

function InboxRow({
  item,
  installedVersion,
  appVersion,
  install,
  arriving,
  onInstall,
}: {
  item: InboxItem;
  installedVersion: string | undefined;
  appVersion: string;
  install: InstallState | undefined;
  /** Installed; the engine serves it after its next restart. */
  arriving: boolean;
  onInstall: () => void;
}) {
  const min = item.minNuvakVersion;
  const tooOld = !!min && appVersion !== "" && compare_versions(appVersion, min) < 0;
  const busy = install?.state === "installing";
  const label = tooOld
    ? T.updateRequired
    : busy
      ? T.installing
      : installedVersion !== undefined
        ? update_text(item.version)
        : T.install;
  return (
    <li className="flex flex-col gap-1 rounded-lg border border-border bg-bg p-3" data-item={item_key(item)}>
      <div className="flex items-start gap-3">
        <div className="min-w-0 flex-1">
          <p className="font-medium text-text">
            {item.name} <span className="text-sm font-normal text-text-muted">v{item.version}</span>
          </p>
          {item.description && <p className="text-sm text-text-muted">{item.description}</p>}
          <p className="text-xs text-text-subtle">
            {format_size(item.sizeBytes)}
            {min && <> · {T.minVersion + min}</>} · {T.signer + item.signerKeyId}
          </p>
        </div>
        {arriving ? (
          <p role="status" className="max-w-64 text-sm text-warning">
            {T.arriving}
          </p>
        ) : install?.state === "done" ? (
          <p role="status" className="text-sm text-success">
            {T.done}
          </p>
        ) : (
          <Button disabled={tooOld || busy} title={tooOld ? too_old_hint(min!) : undefined} onClick={onInstall}>
            {label}
          </Button>
        )}
      </div>
      {tooOld && <p className="text-sm text-warning">{too_old_line(min!, appVersion)}</p>}
      {install?.state === "failed" && (
        <p role="alert" className="text-sm text-danger">
          {install.error}
        </p>
      )}
    </li>
  );
}
