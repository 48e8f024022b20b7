// Ordered writes of store texts to the host. Per key at most one write is in flight; texts that
// come in meanwhile replace each other, so only the newest one follows. Nothing waits for it
// except `whenIdle`, which the close request uses.

export type SendText = (key: string, text: string) => Promise<void>;

export interface WriteOutcome {
  onSuccess(key: string): void;
  onFailure(key: string, reason: unknown): void;
}

interface Slot {
  isInFlight: boolean;
  pending: string | null;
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
      slot = { isInFlight: false, pending: null };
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

  private start(key: string, slot: Slot, text: string): void {
    slot.isInFlight = true;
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
    const next = slot.pending;
    slot.pending = null;
    if (next !== null) {
      this.start(key, slot, next);
      return;
    }
    if (this.isIdle()) {
      const waiters = this.idleWaiters;
      this.idleWaiters = [];
      for (const resolve of waiters) resolve();
    }
  }
}
