import { FakeHost } from "../../../bridge/testing/fakeHost";
import type { HistoryBoot } from "../../../bridge/boot";
import type { BenchRun } from "../../types";
import type { HistoryOp } from "../historyOps";
import type { SearchHit } from "../historyCommands";
import type { DotRun, LoadedSession, WireResponse, WireRound } from "../wireRecords";

// A stand-in for the host's history behind the fake bridge (jsdom has no host): it keeps the
// records in memory and answers the history commands as the contract describes them, so the
// page's store, paging, search and context can be driven end to end without a database.

interface StoredSession {
  id: string;
  title: string;
  createdAt: number;
  updatedAt: number;
  rounds: WireRound[];
  runs: BenchRun[];
}

function newWireResponse(llmId: string): WireResponse {
  return {
    llmId,
    content: "",
    status: "pending",
    ttft: 0,
    totalTime: 0,
    totalTokens: 0,
    avgTps: 0,
    currentTps: 0,
    tokenBuffer: 0,
    dotRuns: [],
  };
}

function addRuns(into: DotRun[], runs: readonly DotRun[]): void {
  for (const [color, count] of runs) {
    const last = into[into.length - 1];
    if (last !== undefined && last[0] === color) last[1] += count;
    else into.push([color, count]);
  }
}

interface RoundsArgs {
  sessionId: string;
  before?: string;
  after?: string;
  around?: string;
  limit?: number;
}

const clone = <T>(value: T): T => JSON.parse(JSON.stringify(value)) as T;

export class FakeHistoryHost extends FakeHost {
  sessions: StoredSession[] = [];
  currentSessionId: string | null = null;
  /** Every batch `history_apply` was given, refused ones too. */
  readonly batches: HistoryOp[][] = [];
  /** When set, `history_apply` refuses with this text (nothing of the batch is kept). */
  applyFailure: string | null = null;
  /**
   * When set, `history_apply` keeps the batch but its answer is lost: the page is refused with
   * this text, as when the connection breaks after the host took the batch.
   */
  lostAnswer: string | null = null;
  /** When set, `history_apply` answers only on `releaseApplies()`. */
  holdApplies = false;
  private heldApplies: Array<() => void> = [];
  /** `history_rounds` calls, in order. */
  readonly roundReads: RoundsArgs[] = [];

  override async invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    if (!cmd.startsWith("history_")) return super.invoke(cmd, args);
    this.calls.push({ cmd, args });
    this.log.push(cmd);
    switch (cmd) {
      case "history_apply":
        return this.apply(args.ops as HistoryOp[]);
      case "history_sessions":
        return { sessions: this.sessions.map((s) => this.summary(s)) };
      case "history_session":
        return this.loaded(String(args.sessionId), (args.limit as number) ?? 30);
      case "history_rounds":
        return this.rounds(args as unknown as RoundsArgs);
      case "history_search":
        return { hits: this.search(String(args.query)) };
      case "history_voted_rounds":
        return { rounds: this.votedRounds(args as { sessionId?: string; since?: number }) };
      case "history_export":
        return { text: this.exportText() };
      case "history_import":
        return this.importText(String(args.text));
      default:
        throw `command ${cmd} not found`;
    }
  }

  releaseApplies(): void {
    this.holdApplies = false;
    const held = this.heldApplies;
    this.heldApplies = [];
    for (const release of held) release();
  }

  /** Adds a session of `count` finished rounds (question "问题 N", answer "回答 N" per model). */
  seedSession(id: string, count: number, models: readonly string[] = ["m1"], at = 1_000): void {
    const rounds: WireRound[] = Array.from({ length: count }, (_, index) => ({
      id: `${id}-r${index + 1}`,
      userMessage: `问题 ${index + 1}`,
      timestamp: at + index,
      responses: models.map((llmId) => ({
        ...newWireResponse(llmId),
        content: `回答 ${index + 1}`,
        status: "done" as const,
        dotRuns: [["#4ade80", 2]],
      })),
    }));
    this.sessions.unshift({
      id,
      title: `会话 ${id}`,
      createdAt: at,
      updatedAt: at,
      rounds,
      runs: [],
    });
  }

  /** The boot data the host would give now. */
  boot(openLimit = 30): HistoryBoot {
    return {
      sessions: this.sessions.map((s) => this.summary(s)),
      currentSessionId: this.currentSessionId,
      open: this.currentSessionId === null ? null : this.loaded(this.currentSessionId, openLimit),
    };
  }

  session(id: string): StoredSession {
    const found = this.sessions.find((s) => s.id === id);
    if (!found) throw new Error(`no session ${id}`);
    return found;
  }

  private summary(s: StoredSession) {
    return {
      id: s.id,
      title: s.title,
      createdAt: s.createdAt,
      updatedAt: s.updatedAt,
      roundCount: s.rounds.length,
      runCount: s.runs.length,
    };
  }

  private loaded(sessionId: string, limit: number): LoadedSession {
    const s = this.sessions.find((x) => x.id === sessionId);
    if (!s) throw `会话不存在 (no session ${sessionId})`;
    const from = Math.max(0, s.rounds.length - limit);
    return {
      session: this.summary(s),
      rounds: clone(s.rounds.slice(from)),
      hasEarlier: from > 0,
      runs: clone(s.runs),
    };
  }

  private rounds(args: RoundsArgs) {
    this.roundReads.push({ ...args });
    const s = this.sessions.find((x) => x.id === args.sessionId);
    if (!s) throw `会话不存在 (no session ${args.sessionId})`;
    const anchors = [args.before, args.after, args.around].filter((a) => a !== undefined);
    if (anchors.length > 1) throw "参数无效 (give at most one of before, after and around)";
    const limit = args.limit ?? 30;
    const indexOf = (id: string) => {
      const index = s.rounds.findIndex((r) => r.id === id);
      if (index < 0) throw `轮次不存在 (no round ${id})`;
      return index;
    };
    let from: number;
    let end: number;
    if (args.after !== undefined || args.around !== undefined) {
      // As the host: `around` takes the round and about half the page before it.
      from =
        args.after !== undefined
          ? indexOf(args.after) + 1
          : Math.max(0, indexOf(args.around!) - Math.floor(limit / 2));
      end = Math.min(s.rounds.length, from + limit);
    } else {
      end = args.before !== undefined ? indexOf(args.before) : s.rounds.length;
      from = Math.max(0, end - limit);
    }
    return {
      rounds: clone(s.rounds.slice(from, end)),
      hasEarlier: args.after !== undefined || from > 0,
      hasLater: args.before !== undefined || end < s.rounds.length,
    };
  }

  private search(query: string): SearchHit[] {
    const q = query.trim();
    if (q === "") return [];
    const hits: SearchHit[] = [];
    for (const s of this.sessions) {
      s.rounds.forEach((round, roundIndex) => {
        const texts: Array<[SearchHit["field"], string, string | undefined]> = [
          ["question", round.userMessage, undefined],
          ...round.responses.map(
            (r) => ["answer", r.content, r.llmId] as [SearchHit["field"], string, string],
          ),
        ];
        const found = texts.find(([, text]) => text.includes(q));
        if (!found) return;
        const at = found[1].indexOf(q);
        hits.push({
          sessionId: s.id,
          sessionTitle: s.title,
          roundId: round.id,
          roundIndex,
          timestamp: round.timestamp,
          field: found[0],
          ...(found[2] ? { llmId: found[2] } : {}),
          snippet: found[1],
          marks: [[at, at + q.length]],
        });
      });
    }
    return hits;
  }

  private votedRounds(filter: { sessionId?: string; since?: number }) {
    const out = [];
    for (const s of [...this.sessions].reverse()) {
      if (filter.sessionId !== undefined && s.id !== filter.sessionId) continue;
      for (const round of s.rounds) {
        if (round.vote?.isBlind !== true) continue;
        if (filter.since !== undefined && round.timestamp < filter.since) continue;
        out.push({
          sessionId: s.id,
          roundId: round.id,
          timestamp: round.timestamp,
          vote: round.vote,
          responses: round.responses.map((r) => ({
            llmId: r.llmId,
            status: r.status,
            ttft: r.ttft,
            ...(r.decodeTps !== undefined ? { decodeTps: r.decodeTps } : {}),
          })),
        });
      }
    }
    return out;
  }

  private exportText(): string {
    const sessions = this.sessions.map((s) => ({
      id: s.id,
      title: s.title,
      createdAt: s.createdAt,
      updatedAt: s.updatedAt,
      rounds: s.rounds.map((round) => ({
        ...round,
        responses: round.responses.map(({ dotRuns, ...rest }) => ({
          ...rest,
          speedDots: (dotRuns ?? []).flatMap(([color, n]) =>
            Array.from({ length: n }, () => ({ color })),
          ),
        })),
      })),
      ...(s.runs.length > 0 ? { runs: s.runs } : {}),
    }));
    return JSON.stringify({
      state: { sessions, currentSessionId: this.currentSessionId },
      version: 0,
    });
  }

  private importText(text: string): { sessions: number; rounds: number } {
    let parsed: { state?: { sessions?: unknown } };
    try {
      parsed = JSON.parse(text) as typeof parsed;
    } catch {
      throw "导入失败：文件格式无效 (not JSON)";
    }
    const incoming = parsed?.state?.sessions;
    if (!Array.isArray(incoming)) throw "导入失败：文件格式无效 (no sessions)";
    let sessions = 0;
    let rounds = 0;
    const added: StoredSession[] = [];
    type StoredResponse = WireResponse & { speedDots?: Array<{ color: string }> };
    type StoredRound = Omit<WireRound, "responses"> & { responses: StoredResponse[] };
    for (const raw of incoming as Array<
      Omit<StoredSession, "rounds"> & { rounds?: StoredRound[] }
    >) {
      const wireRounds: WireRound[] = (raw.rounds ?? []).map((round) => ({
        ...round,
        responses: round.responses.map(({ speedDots, ...rest }: StoredResponse) => {
          const runs: DotRun[] = [];
          addRuns(
            runs,
            (speedDots ?? []).map((d: { color: string }) => [d.color, 1] as DotRun),
          );
          return { ...rest, dotRuns: runs };
        }),
      }));
      const existing = this.sessions.find((s) => s.id === raw.id);
      if (existing) {
        for (const round of wireRounds) {
          if (existing.rounds.some((r) => r.id === round.id)) continue;
          existing.rounds.push(round);
          rounds++;
        }
        continue;
      }
      added.push({
        id: raw.id,
        title: raw.title,
        createdAt: raw.createdAt,
        updatedAt: raw.updatedAt,
        rounds: wireRounds,
        runs: raw.runs ?? [],
      });
      sessions++;
      rounds += wireRounds.length;
    }
    this.sessions = [...added, ...this.sessions];
    return { sessions, rounds };
  }

  private async apply(ops: HistoryOp[]): Promise<unknown> {
    this.batches.push(clone(ops));
    if (this.holdApplies) await new Promise<void>((r) => this.heldApplies.push(r));
    if (this.applyFailure !== null) throw this.applyFailure;
    const before = clone({ sessions: this.sessions, current: this.currentSessionId });
    let applied = 0;
    let skipped = 0;
    try {
      for (const op of ops) {
        if (this.applyOne(op)) applied++;
        else skipped++;
      }
    } catch (failure) {
      this.sessions = before.sessions;
      this.currentSessionId = before.current;
      throw failure;
    }
    if (this.lostAnswer !== null) throw this.lostAnswer;
    return { applied, skipped };
  }

  private findResponse(op: { sessionId: string; roundId: string; llmId: string }) {
    const round = this.sessions
      .find((s) => s.id === op.sessionId)
      ?.rounds.find((r) => r.id === op.roundId);
    const index = round?.responses.findIndex((r) => r.llmId === op.llmId) ?? -1;
    return round && index >= 0 ? { round, index, response: round.responses[index] } : null;
  }

  private applyOne(op: HistoryOp): boolean {
    const session =
      "sessionId" in op ? this.sessions.find((s) => s.id === op.sessionId) : undefined;
    switch (op.op) {
      case "addSession":
        if (this.sessions.some((s) => s.id === op.session.id)) return true;
        this.sessions.unshift({ ...op.session, rounds: [], runs: [] });
        return true;
      case "renameSession":
        if (!session) return false;
        session.title = op.title;
        return true;
      case "deleteSession":
        if (!session) return false;
        this.sessions = this.sessions.filter((s) => s !== session);
        return true;
      case "setCurrentSession":
        this.currentSessionId = op.sessionId;
        return true;
      case "addRound":
        if (!session) return false;
        if (!session.rounds.some((r) => r.id === op.round.id)) session.rounds.push(clone(op.round));
        session.updatedAt = op.updatedAt;
        if (op.title !== undefined) session.title = op.title;
        return true;
      case "appendText": {
        const found = this.findResponse(op);
        if (!found) return false;
        const r = found.response;
        const appendTo = (have: string, at: number, piece: string | undefined): string => {
          if (piece === undefined || piece === "") return have;
          if (at > have.length)
            throw "保存失败：数据格式无效 (text does not follow the stored text)";
          return have + piece.slice(have.length - at);
        };
        const isRepeat =
          op.at.content + (op.content?.length ?? 0) <= r.content.length &&
          op.at.reasoning + (op.reasoning?.length ?? 0) <= (r.reasoning ?? "").length;
        r.content = appendTo(r.content, op.at.content, op.content);
        if (op.reasoning) r.reasoning = appendTo(r.reasoning ?? "", op.at.reasoning, op.reasoning);
        if (op.dotRuns && !isRepeat) addRuns((r.dotRuns ??= []), op.dotRuns);
        r.status = "streaming";
        r.currentTps = op.currentTps;
        r.totalTokens = op.totalTokens;
        if (op.decodeTps !== undefined) r.decodeTps = op.decodeTps;
        return true;
      }
      case "updateResponse":
      case "finalizeResponse": {
        const found = this.findResponse(op);
        if (!found) return false;
        const r = found.response as unknown as Record<string, unknown>;
        for (const [key, value] of Object.entries(op.fields ?? {})) {
          if (value === null) delete r[key];
          else r[key] = value;
        }
        if (op.op === "finalizeResponse") {
          r.status = "done";
          r.totalTime = op.totalTime;
          r.avgTps = op.avgTps;
        }
        return true;
      }
      case "setError": {
        const found = this.findResponse(op);
        if (!found) return false;
        found.response.status = "error";
        found.response.error = op.error;
        return true;
      }
      case "markStopped": {
        const found = this.findResponse(op);
        if (!found) return false;
        found.response.stopped = true;
        return true;
      }
      case "resetResponse": {
        const found = this.findResponse(op);
        if (!found) return false;
        found.round.responses[found.index] = newWireResponse(op.llmId);
        if (found.round.chosenLlmId === op.llmId) delete found.round.chosenLlmId;
        return true;
      }
      case "setChosen":
      case "setVote":
      case "reveal": {
        const round = session?.rounds.find((r) => r.id === op.roundId);
        if (!round) return false;
        if (op.op === "setChosen") {
          if (op.llmId === null) delete round.chosenLlmId;
          else round.chosenLlmId = op.llmId;
        } else if (op.op === "setVote") {
          round.vote = op.vote;
          round.isRevealed = true;
        } else round.isRevealed = true;
        return true;
      }
      case "addRun":
        if (!session) return false;
        if (!session.runs.some((r) => r.id === op.run.id)) session.runs.push(clone(op.run));
        return true;
      case "updateRun": {
        const run = session?.runs.find((r) => r.id === op.runId);
        if (!run) return false;
        if (op.samples) {
          // As the host: samples that say how many came before them are appended once.
          const skip = op.at === undefined ? 0 : run.samples.length - op.at.samples;
          if (skip < 0) throw "保存失败：数据格式无效 (samples do not follow the stored samples)";
          run.samples.push(...clone(op.samples.slice(skip)));
        }
        if (op.texts) run.texts = clone(op.texts);
        if (op.status) run.status = op.status;
        return true;
      }
      case "deleteRun":
        if (!session?.runs.some((r) => r.id === op.runId)) return false;
        session.runs = session.runs.filter((r) => r.id !== op.runId);
        return true;
    }
  }
}
