import type { Sim } from "../../helpers/servers";

export interface SimRequest {
  method: string;
  path: string;
  headers: Array<{ name: string; value: string }>;
  body: string;
}

/** What velmora-sim received (its last 200 requests), oldest first. */
export async function simRequests(sim: Sim): Promise<SimRequest[]> {
  const log = (await (await fetch(`${sim.origin}/__requests`)).json()) as unknown;
  return (Array.isArray(log) ? log : []) as SimRequest[];
}

export async function clearSimRequests(sim: Sim): Promise<void> {
  await fetch(`${sim.origin}/__requests`, { method: "DELETE" });
}

export function header(request: SimRequest, name: string): string | undefined {
  return request.headers.find((entry) => entry.name.toLowerCase() === name.toLowerCase())?.value;
}

/** The last user message of a chat request's body. */
export function lastUserMessage(request: SimRequest): string {
  const body = JSON.parse(request.body) as { messages?: Array<{ role: string; content: unknown }> };
  const users = (body.messages ?? []).filter((message) => message.role === "user");
  return String(users[users.length - 1]?.content ?? "");
}

/**
 * The whole answer the simulator gives to `message` for a plain-text model of `length` tokens
 * (the text depends only on the message, the kind and the length), read directly.
 */
export async function simAnswer(sim: Sim, message: string, length: number): Promise<string> {
  const response = await fetch(`${sim.origin}/v1/chat/completions`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({
      model: `sim-instant?len=${length}`,
      stream: true,
      messages: [{ role: "user", content: message }],
    }),
  });
  let text = "";
  for (const line of (await response.text()).split("\n")) {
    if (!line.startsWith("data: {")) continue;
    const event = JSON.parse(line.slice(6)) as {
      choices?: Array<{ delta?: { content?: string } }>;
    };
    text += event.choices?.[0]?.delta?.content ?? "";
  }
  return text;
}

/** Text without any white space, to compare an answer with what a card shows. */
export function squeezed(text: string): string {
  return text.replace(/\s+/g, "");
}
