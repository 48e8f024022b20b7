/**
 * Whether the session a sessions store text opens on has rounds, read from the text without
 * parsing it. A start-up hint only (the stores parse the text right after and decide): it lets the
 * page start loading what answers are drawn with before its code has even run. It relies on the
 * order the store writes its fields in (a session's "id" first, "currentSessionId" last); a text it
 * cannot read that way counts as opening with rounds when it holds any round at all.
 */
export function opensWithRounds(sessionsText: string): boolean {
  if (!sessionsText.includes('"rounds":[{')) return false;
  const currentAt = sessionsText.lastIndexOf('"currentSessionId":');
  if (currentAt < 0) return true;
  const current = /^"currentSessionId":(null|"[^"\\]*")/.exec(
    sessionsText.slice(currentAt, currentAt + 200),
  );
  if (!current) return true;
  if (current[1] === "null") return false;
  const sessionAt = sessionsText.indexOf(`{"id":${current[1]},`);
  if (sessionAt < 0) return true;
  const roundsAt = sessionsText.indexOf('"rounds":[', sessionAt);
  return roundsAt < 0 || sessionsText[roundsAt + '"rounds":['.length] !== "]";
}
