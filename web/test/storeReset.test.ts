// A store's reset() ends its flow state as well as its data, and the shared set-up gives every
// test fresh stores.
import { describe, expect, it } from "vitest";
import { waitFor } from "@testing-library/react";
import { installFakeBridge } from "./fakeBridge.js";
import { resetAllStores } from "./storeReset";
import { useAuthStore } from "../src/hbys/authStore";
import { listenConsultationEvents } from "../src/consultation/useConsultations";
import { useConsultationStore } from "../src/consultation/consultationStore";
import { useUpdaterStore } from "../src/updates/updaterStore";
import { collect_client_state, setClientStateSources, useProblemReportStore } from "../src/support/problemReportStore";
import { useMarketplaceInbox } from "../src/marketplace/inboxStore";

describe("reset() ends the subscriptions a store made", () => {
  const cases: [string, event: string, subscribe: () => unknown, reset: () => unknown][] = [
    [
      "HBYS session",
      "sidecar:session_status",
      () => useAuthStore.getState().init(),
      () => useAuthStore.getState().reset(),
    ],
    [
      "consultation list",
      "consultation:updated",
      listenConsultationEvents,
      () => useConsultationStore.getState().reset(),
    ],
    [
      "update progress",
      "updater://progress",
      () => {
        useUpdaterStore.setState({ available: { version: "9.9.9", body: null } });
        return useUpdaterStore.getState().install();
      },
      () => useUpdaterStore.getState().reset(),
    ],
  ];
  it.each(cases)("%s: heard until the reset, subscribed again after it", async (_name, event, subscribe, reset) => {
    const fake = installFakeBridge({
      commands: { auth_check_session: { value: false }, install_update: { value: null } },
    });
    await subscribe();
    await waitFor(() => expect(fake.listenerCount(event)).toBe(1));
    await reset();
    await waitFor(() => expect(fake.listenerCount(event)).toBe(0));
    await subscribe();
    await waitFor(() => expect(fake.listenerCount(event)).toBe(1));
  });
});

describe("reset() of the flow counters and queues", () => {
  it("the inbox drops an answer asked for before the reset: the doctor's turn ends with it", async () => {
    // No cloud address: the answer is a failure, which would show the inbox's error text.
    const asked = useMarketplaceInbox.getState().refresh();
    await resetAllStores();
    await asked;
    expect(useMarketplaceInbox.getState()).toMatchObject({ loaded: false, error: null });
  });

  it("the consultation list answers the reset once the poll steps queued before it have run", async () => {
    const order: string[] = [];
    let release = () => {};
    const held = new Promise<void>((r) => (release = r));
    useConsultationStore.getState().enqueuePoll(() => held.then(() => void order.push("step")));
    const done = useConsultationStore
      .getState()
      .reset()
      .then(() => order.push("reset"));
    release();
    await done;
    expect(order).toEqual(["step", "reset"]);
  });

  it("the problem report forgets the sources registered with it", () => {
    setClientStateSources({ nightDuty: () => true });
    expect(collect_client_state()["nöbet modu"]).toBe("açık");
    useProblemReportStore.getState().reset();
    expect(collect_client_state()["nöbet modu"]).toBe("kapalı");
  });
});

describe("the shared set-up", () => {
  // The two run in order: the second sees what the first left only if nothing reset it.
  it("leaves a store changed at the end of a test", () => {
    setClientStateSources({ nightDuty: () => true });
    useAuthStore.setState({ hbysError: "kaldı" });
  });
  it("gives the next test the first state of every store", () => {
    expect(useAuthStore.getState().hbysError).toBeNull();
    expect(collect_client_state()["nöbet modu"]).toBe("kapalı");
  });
});
