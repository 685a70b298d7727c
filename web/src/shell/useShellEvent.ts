import { useEffect, useRef } from "react";
import { listen_event } from "./adapter";
import type { ListenedName, PayloadOf } from "./events";

/**
 * Subscribes to a native event while the component is mounted. The latest handler is used
 * without re-subscribing; a subscription that resolves after unmount is ended as soon as it
 * arrives.
 */
export function useShellEvent<N extends ListenedName>(name: N, h: (payload: PayloadOf<N>) => void): void {
  const handler = useRef(h);
  handler.current = h;
  useEffect(() => {
    const pending = listen_event(name, (payload) => handler.current(payload));
    return () => {
      pending.then((unlisten) => unlisten()).catch(() => {});
    };
  }, [name]);
}
