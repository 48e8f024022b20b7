import type { Page } from "playwright-core";
import { storedTexts } from "./storage";

/** A place in the page where a hidden identity could show, and the secret found there. */
export interface Leak {
  surface: string;
  secret: string;
}

/**
 * Every surface of the page's body that could give a model away, searched for each secret: the
 * text a person reads, every attribute of every element (title tooltips, aria-label, alt, data-*,
 * inline styles) and the markup as a whole (text the layout hides).
 */
export function findLeaks(page: Page, secrets: readonly string[]): Promise<Leak[]> {
  return page.evaluate((wanted) => {
    const leaks: { surface: string; secret: string }[] = [];
    const search = (surface: string, text: string) => {
      for (const secret of wanted) if (text.includes(secret)) leaks.push({ surface, secret });
    };
    search("visible text", document.body.innerText);
    for (const element of document.body.querySelectorAll("*")) {
      for (const attribute of element.attributes) {
        search(`${element.tagName.toLowerCase()}[${attribute.name}]`, attribute.value);
      }
    }
    search("markup", document.body.outerHTML);
    return leaks;
  }, secrets);
}

/** A store's state as last written: the host's file where there is one, else local storage. */
export async function storedState<T>(page: Page, dataHome: string, key: string): Promise<T> {
  const texts = await storedTexts(page, dataHome, key);
  const newest = texts.at(-1);
  if (newest === undefined) throw new Error(`nothing stored under ${key}`);
  return (JSON.parse(newest) as { state: T }).state;
}
