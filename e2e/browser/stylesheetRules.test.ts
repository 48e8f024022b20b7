import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { useAppSession } from "../helpers/appSession";

// An answer's end appends the card's footer after its answer, and a streamed answer's blocks
// grow at its end. WebKit checks a rule whose subject is picked by its place before later
// siblings (`:last-child` and its kin) against every element of the page, and restyles the
// whole subtree of an element that stops being the last one: one list-spacing utility made each
// answer's end cost ~30 ms in the window. The app's own sheets keep no such rule.

let page: Page;

useAppSession({}, (started) => {
  page = started.page;
});

const BY_LATER_SIBLINGS =
  /:(last-child|last-of-type|only-child|only-of-type|nth-last-child|nth-last-of-type)\b/;

describe("the app's stylesheets", () => {
  it("hold no rule that picks an element by the siblings after it", async () => {
    await page.getByRole("textbox", { name: "消息" }).waitFor();
    const selectors = await page.evaluate(() => {
      const found: string[] = [];
      const walk = (rules: CSSRuleList) => {
        for (const rule of rules) {
          if (rule instanceof CSSStyleRule) found.push(rule.selectorText);
          // Layers, media queries and nested rules hold rules of their own.
          if ("cssRules" in rule) walk((rule as CSSGroupingRule).cssRules);
        }
      };
      for (const sheet of document.styleSheets) walk(sheet.cssRules);
      return found;
    });
    // The sheets were read: the theme's utilities are among them.
    expect(selectors.some((selector) => selector.includes(".bg-card"))).toBe(true);
    expect(selectors.filter((selector) => BY_LATER_SIBLINGS.test(selector))).toEqual([]);
  });
});
