// Adds up the results of every test layer and prints "N passed, N failed".
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

const dir = process.argv[2];
let passed = 0;
let failed = 0;

for (const file of readdirSync(dir)) {
  const text = readFileSync(join(dir, file), "utf8");
  if (file.endsWith(".xml")) {
    // ctest's JUnit output: one <testcase> per test, status="run" | "fail" | "notrun" | "disabled".
    for (const match of text.matchAll(/<testcase\b[^>]*\bstatus="(\w+)"/g)) {
      if (match[1] === "run") passed++;
      else if (match[1] === "fail") failed++;
    }
  } else if (file.endsWith(".json")) {
    const report = JSON.parse(text);
    passed += report.numPassedTests ?? 0;
    failed += report.numFailedTests ?? 0;
  }
}
const crashed = join(dir, "crashed");
if (existsSync(crashed)) {
  const layers = readFileSync(crashed, "utf8").trim().split("\n");
  console.log(`layers that failed before reporting: ${layers.join(", ")}`);
  failed += layers.length;
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed > 0 ? 1 : 0);
