// Ordered writes of store texts to the host. Per key at most one write is in flight; texts that
// come in meanwhile replace each other, so only the newest one follows. Nothing waits for it
// except `whenIdle`, which the close request uses.

export type SendText = (key: string, text: string) => Promise<void>;

/**
 * How browser mode refuses a call its lost event stream cut off. The next call connects again,
 * so a text refused that way is sent once more instead of staying only in memory.
 */
export const LOST_CONNECTION_TEXT = "与主机的连接已断开";

export interface WriteOutcome {
  onSuccess(key: string): void;
  onFailure(key: string, reason: unknown): void;
}

interface Slot {
  isInFlight: boolean;
  pending: string | null;
  /** The text in flight, and whether it is already the one resend after a lost connection. */
  sending: string | null;
  isResend: boolean;
}

export class HostWriter {
  private readonly slots = new Map<string, Slot>();
  private idleWaiters: Array<() => void> = [];

  constructor(
    private readonly send: SendText,
    private readonly outcome: WriteOutcome,
  ) {}

  write(key: string, text: string): void {
    let slot = this.slots.get(key);
    if (slot === undefined) {
      slot = { isInFlight: false, pending: null, sending: null, isResend: false };
      this.slots.set(key, slot);
    }
    if (slot.isInFlight) {
      slot.pending = text;
      return;
    }
    this.start(key, slot, text);
  }

  isIdle(): boolean {
    for (const slot of this.slots.values()) if (slot.isInFlight) return false;
    return true;
  }

  /** Resolves once every text handed over so far has been answered by the host. */
  whenIdle(): Promise<void> {
    if (this.isIdle()) return Promise.resolve();
    return new Promise((resolve) => this.idleWaiters.push(resolve));
  }

  private start(key: string, slot: Slot, text: string, isResend = false): void {
    slot.isInFlight = true;
    slot.sending = text;
    slot.isResend = isResend;
    let sending: Promise<void>;
    try {
      sending = this.send(key, text);
    } catch (reason) {
      sending = Promise.reject(reason);
    }
    sending.then(
      () => this.settle(key, slot, null),
      (reason: unknown) => this.settle(key, slot, reason ?? "write failed"),
    );
  }

  private settle(key: string, slot: Slot, failure: unknown): void {
    slot.isInFlight = false;
    if (failure === null) this.outcome.onSuccess(key);
    else this.outcome.onFailure(key, failure);
    const failed = slot.sending;
    slot.sending = null;
    const wasCutOff =
      failure !== null &&
      !slot.isResend &&
      typeof failure === "string" &&
      failure.startsWith(LOST_CONNECTION_TEXT);
    // A newer text replaces the one cut off; without one, the one cut off goes once more.
    const next = slot.pending ?? (wasCutOff ? failed : null);
    const isResend = slot.pending === null && wasCutOff;
    slot.pending = null;
    if (next !== null) {
      this.start(key, slot, next, isResend);
      return;
    }
    if (this.isIdle()) {
      const waiters = this.idleWaiters;
      this.idleWaiters = [];
      for (const resolve of waiters) resolve();
    }
  }
}
