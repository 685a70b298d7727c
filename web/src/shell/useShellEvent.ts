import { useEffect, useRef } from "react";
import { listen_event } from "./adapter";

/**
 * Subscribes to a native event while the component is mounted. The latest handler is used
 * without re-subscribing; a subscription that resolves after unmount is ended as soon as it
 * arrives.
 */
export function useShellEvent<T>(name: string, h: (payload: T) => void): void {
  const handler = useRef(h);
  handler.current = h;
  useEffect(() => {
    const pending = listen_event<T>(name, (payload) => handler.current(payload));
    return () => {
      pending.then((unlisten) => unlisten()).catch(() => {});
    };
  }, [name]);
}
