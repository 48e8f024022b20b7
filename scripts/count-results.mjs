// Adds up the results of every test layer and prints "N passed, N failed",
// naming each failed test just above that line: CI keeps only the tail of the
// output, and a failure that is not named there cannot be chased afterwards.
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

const dir = process.argv[2];
let passed = 0;
let failed = 0;
const failedNames = [];

for (const file of readdirSync(dir)) {
  const text = readFileSync(join(dir, file), "utf8");
  const layer = file.replace(/\.(xml|json)$/, "");
  if (file.endsWith(".xml")) {
    // ctest's JUnit output: one <testcase> per test, status="run" | "fail" | "notrun" | "disabled".
    for (const match of text.matchAll(/<testcase\b[^>]*>/g)) {
      const status = /\bstatus="(\w+)"/.exec(match[0])?.[1];
      if (status === "run") passed++;
      else if (status === "fail") {
        failed++;
        const name = /\bname="([^"]*)"/.exec(match[0])?.[1] ?? "?";
        failedNames.push(`${layer}: ${name}`);
      }
    }
  } else if (file.endsWith(".json")) {
    const report = JSON.parse(text);
    passed += report.numPassedTests ?? 0;
    failed += report.numFailedTests ?? 0;
    for (const suite of report.testResults ?? []) {
      const path = String(suite.name ?? "").replace(`${process.cwd()}/`, "");
      for (const test of suite.assertionResults ?? []) {
        if (test.status !== "failed") continue;
        failedNames.push(`${layer}: ${path} > ${test.fullName ?? test.title}`);
        const first = String(test.failureMessages?.[0] ?? "").split("\n")[0];
        if (first) failedNames.push(`    ${first.slice(0, 300)}`);
      }
      // A file that failed to load has no assertions but still failed.
      if (suite.status === "failed" && (suite.assertionResults ?? []).length === 0) {
        failedNames.push(
          `${layer}: ${path} (did not run: ${String(suite.message ?? "")
            .split("\n")[0]
            .slice(0, 300)})`,
        );
      }
    }
  }
}
const crashed = join(dir, "crashed");
if (existsSync(crashed)) {
  const layers = readFileSync(crashed, "utf8").trim().split("\n");
  console.log(`layers that failed before reporting: ${layers.join(", ")}`);
  failed += layers.length;
}
if (failedNames.length > 0) console.log(`failed:\n  ${failedNames.join("\n  ")}`);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed > 0 ? 1 : 0);
