// The entry has the app's script fetched ahead of its import: the file the built page names, once.
import { afterEach, describe, expect, it } from "vitest";
import { APP_SCRIPT_META, fetchAppScript } from "./appScript";

const preloads = () =>
  [...document.head.querySelectorAll<HTMLLinkElement>('link[rel="preload"]')].map((l) => [
    l.getAttribute("href"),
    l.as,
    l.crossOrigin,
  ]);

afterEach(() => document.head.replaceChildren());

describe("fetchAppScript", () => {
  it.each([
    ["the built page names it", "/assets/main-Ab12.js", [["/assets/main-Ab12.js", "script", "anonymous"]]],
    ["the page names none", null, []],
    ["the name is empty", "", []],
  ])("%s", (_name, named, fetched) => {
    if (named !== null) {
      const meta = document.createElement("meta");
      meta.name = APP_SCRIPT_META;
      meta.content = named;
      document.head.append(meta);
    }
    fetchAppScript();
    fetchAppScript(); // a second call asks for nothing more
    expect(preloads()).toEqual(fetched);
  });
});
