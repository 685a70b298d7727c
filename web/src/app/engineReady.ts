// Whether the engine is ready, as the main window follows it: its events, and one question at the
// start for a page that opens while the engine already runs. The answer to that question may have
// been given before an event the page hears first: an event heard while it waits wins.
import { useEffect, useState } from "react";
import { invoke_logged } from "../lib/ipc";
import { listen_event } from "../shell/adapter";
import { engineEvents, events } from "../shell/events";

export function useEngineReady(): boolean {
  const [ready, setReady] = useState(false);
  useEffect(() => {
    let live = true;
    let heard = false;
    const follow = (value: boolean) => () => {
      heard = true;
      setReady(value);
    };
    const subscriptions = [
      listen_event(engineEvents.engineReady, follow(true)),
      listen_event(events.sidecarRestarting, follow(false)),
    ];
    void Promise.all(subscriptions).then(() =>
      invoke_logged<boolean>("sidecar_status").then(
        (answer) => live && !heard && setReady(answer === true),
        () => {},
      ),
    );
    return () => {
      live = false;
      for (const s of subscriptions) void s.then((unlisten) => unlisten());
    };
  }, []);
  return ready;
}
