// What the soak does inside the page, the same in the desktop window (WebDriver's asynchronous
// scripts) and in Chromium (Playwright's evaluate). Each step is a function of one argument that
// resolves with a plain value; `asyncScript` turns one into a WebDriver script body.

/** Waits until the newest round differs from `previousId` and all its answers have ended. */
export function waitForNewRound({ previousId, models, timeoutMs }) {
  const started = performance.now();
  return new Promise((done, fail) => {
    const check = () => {
      const sections = document.querySelectorAll("section[data-round-id]");
      const last = sections[sections.length - 1];
      const cards = last ? [...last.querySelectorAll("article")] : [];
      const settled = cards.filter((card) => ["done", "error"].includes(card.dataset.status));
      const box = document.querySelector("textarea");
      if (
        last &&
        last.dataset.roundId !== previousId &&
        cards.length === models &&
        settled.length === models &&
        box &&
        !box.disabled
      ) {
        const failed = cards.filter((card) => card.dataset.status !== "done");
        done({
          roundId: last.dataset.roundId,
          errors: failed.length,
          errorText: failed[0]?.textContent.slice(0, 300) ?? "",
        });
      } else if (performance.now() - started > timeoutMs) {
        fail(new Error(`the round did not settle (${settled.length}/${cards.length} ended)`));
      } else setTimeout(check, 25);
    };
    check();
  });
}

/**
 * What the page holds now: elements and nodes (text included) in the document, drawn rounds and
 * round slots, answers drawn, and the elements inside formulas, code blocks and tables (where an
 * answer's go).
 */
export function pageCounts() {
  const inside = (selector) =>
    [...document.querySelectorAll(selector)].reduce(
      (sum, element) => sum + 1 + element.getElementsByTagName("*").length,
      0,
    );
  const walker = document.createTreeWalker(document, NodeFilter.SHOW_ALL);
  let nodes = 1;
  while (walker.nextNode()) nodes++;
  return Promise.resolve({
    elements: document.getElementsByTagName("*").length,
    nodes,
    drawnRounds: document.querySelectorAll("section[data-round-id]").length,
    slots: document.querySelectorAll("[data-round-slot]").length,
    answers: document.querySelectorAll(".markdown-answer").length,
    mathElements: inside(".katex, .katex-error"),
    codeElements: inside(".markdown-answer pre"),
    tableElements: inside(".markdown-answer table"),
    answerElements: inside(".markdown-answer"),
  });
}

/**
 * Scrolls the conversation to its first round as a reader would, a screen at a time, then back
 * down to the newest round; resolves once the newest round is drawn again and shown.
 */
export function scrollToFirstAndBack({ firstRoundId, stepMs, timeoutMs }) {
  const area = document.querySelector('[data-testid="conversation"]');
  const started = performance.now();
  const pause = () => new Promise((done) => setTimeout(done, stepMs));
  const firstDrawn = () =>
    document.querySelector("section[data-round-id]")?.dataset.roundId === firstRoundId ||
    document.querySelector(`[data-round-slot="${firstRoundId}"]`) !== null;
  return (async () => {
    let steps = 0;
    while (!(
      area.scrollTop === 0 &&
      firstDrawn() &&
      !document.querySelector('[data-testid="earlier-rounds"]')
    )) {
      if (performance.now() - started > timeoutMs)
        throw new Error("the first round was never reached");
      area.scrollTop = Math.max(0, area.scrollTop - area.clientHeight);
      steps++;
      await pause();
    }
    // The first round itself, drawn.
    const first = document.querySelector(`[data-round-slot="${firstRoundId}"]`);
    first?.scrollIntoView({ block: "start" });
    await pause();
    const sawFirst = document.querySelector(`section[data-round-id="${firstRoundId}"]`) !== null;
    while (
      document.querySelector('[data-testid="later-rounds"]') ||
      area.scrollTop < area.scrollHeight - area.clientHeight - 1
    ) {
      if (performance.now() - started > timeoutMs)
        throw new Error("the newest round was never reached");
      area.scrollTop = area.scrollTop + area.clientHeight;
      steps++;
      await pause();
    }
    return { steps, sawFirst, seconds: (performance.now() - started) / 1000 };
  })();
}

/**
 * Brings the newest round into view, as a reader who has followed the answers to their end;
 * resolves once the conversation stands at its end. (Rounds sent back to back without pacing
 * outrun the view, which then stands some rounds above the newest one.)
 */
export function scrollToNewest({ stepMs, timeoutMs }) {
  const area = document.querySelector('[data-testid="conversation"]');
  const started = performance.now();
  return (async () => {
    while (
      document.querySelector('[data-testid="later-rounds"]') ||
      area.scrollTop < area.scrollHeight - area.clientHeight - 1
    ) {
      if (performance.now() - started > timeoutMs) throw new Error("the end was never reached");
      area.scrollTop = area.scrollHeight;
      await new Promise((done) => setTimeout(done, stepMs));
    }
    return { scrollTop: area.scrollTop };
  })();
}

/** Opens the session `otherId`, then `backId` again; resolves once its newest round shows. */
export function switchSessionAndBack({ otherId, backId, lastRoundId, settleMs, timeoutMs }) {
  const started = performance.now();
  const pause = (ms) => new Promise((done) => setTimeout(done, ms));
  const row = (id) => document.querySelector(`li[data-session-id="${id}"]`);
  return (async () => {
    row(otherId).click();
    while (document.querySelector(`section[data-round-id="${lastRoundId}"]`)) {
      if (performance.now() - started > timeoutMs)
        throw new Error("the other session never opened");
      await pause(25);
    }
    await pause(settleMs);
    row(backId).click();
    while (!document.querySelector(`section[data-round-id="${lastRoundId}"]`)) {
      if (performance.now() - started > timeoutMs) throw new Error("the session never came back");
      await pause(25);
    }
    return { seconds: (performance.now() - started) / 1000 };
  })();
}

/** A WebDriver asynchronous script that runs `step` with `argument` and hands back its value. */
export function asyncScript(step) {
  return `
    const done = arguments[arguments.length - 1];
    (${step.toString()})(arguments[0]).then(
      (value) => done({ value }),
      (error) => done({ error: String(error && error.message || error) }),
    );`;
}
