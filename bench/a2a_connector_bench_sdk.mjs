// The JS SDK's side of the connector comparison (run by bench/run_a2a_connector_bench): the SDK's
// client reads tasks of N text chunks with sendMessageStream from `a2a_connector_bench server`, and
// prints one JSON line as `a2a_connector_bench` does ("us_per_chunk", "min_us_per_chunk",
// "cpu_us_per_chunk").
//   node a2a_connector_bench_sdk.mjs URL N
import { randomUUID } from "node:crypto";
import { A2AClient } from "@a2a-js/sdk/client";

const [url, count] = process.argv.slice(2);
const n = Number(count);
if (!url || !(n > 0)) {
  process.stderr.write("usage: node a2a_connector_bench_sdk.mjs URL N\n");
  process.exit(2);
}

const client = new A2AClient(url);

async function readOnce(chunks) {
  const params = {
    message: { kind: "message", role: "user", messageId: randomUUID(), parts: [{ kind: "text", text: `chunks ${chunks}` }] },
  };
  let artifacts = 0;
  let state = "";
  for await (const event of client.sendMessageStream(params)) {
    if (event.kind === "artifact-update") artifacts += 1;
    if (event.kind === "status-update") state = event.status.state;
  }
  if (artifacts !== chunks || state !== "completed") throw new Error(`sdk: ${artifacts} chunks, ${state}`);
}

for (let i = 0; i < 2; i += 1) await readOnce(Math.min(n, 1000));  // warm-up (and the JIT)

// At least five runs and two seconds, at most fifty runs.
const perChunk = [];
const cpu0 = process.cpuUsage();
const start = performance.now();
while (perChunk.length < 5 || (performance.now() - start < 2000 && perChunk.length < 50)) {
  const t0 = performance.now();
  await readOnce(n);
  perChunk.push(((performance.now() - t0) * 1000) / n);
}
const cpu = process.cpuUsage(cpu0);
perChunk.sort((a, b) => a - b);
const round = (x) => Math.round(x * 1000) / 1000;
process.stdout.write(`${JSON.stringify({
  side: "sdk", chunks: n, runs: perChunk.length, us_per_chunk: round(perChunk[Math.floor(perChunk.length / 2)]),
  min_us_per_chunk: round(perChunk[0]), cpu_us_per_chunk: round((cpu.user + cpu.system) / (n * perChunk.length)),
})}\n`);
