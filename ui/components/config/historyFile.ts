/** Name of the exported history file for a given day: velmora-history-2027-01-03.json. */
export function historyFileName(now: Date = new Date()): string {
  const day = [
    now.getFullYear(),
    String(now.getMonth() + 1).padStart(2, "0"),
    String(now.getDate()).padStart(2, "0"),
  ].join("-");
  return `velmora-history-${day}.json`;
}

export function importedText(sessions: number, rounds: number): string {
  return `已导入 ${sessions} 个对话，共 ${rounds} 轮。`;
}
