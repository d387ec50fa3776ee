// The official TypeScript SDK's MCP client making tools/call round trips, one after another or
// CONCURRENCY at a time (default 1), for bench/run_mcp_bench and bench/run_mcp_session_bench.
// Prints {"calls_per_second", "p50_us", "p99_us"}.
//   node mcp_bench_node_client.mjs stdio COUNT [CONCURRENCY [SERVER_COMMAND...]]   (spawns
//        SERVER_COMMAND stdio; default: the SDK bench server)
//   node mcp_bench_node_client.mjs streamable-http URL COUNT [CONCURRENCY]
import { fileURLToPath } from "node:url";
import { Client } from "../tests/peers/node_modules/@modelcontextprotocol/sdk/dist/esm/client/index.js";
import { StdioClientTransport } from "../tests/peers/node_modules/@modelcontextprotocol/sdk/dist/esm/client/stdio.js";
import { StreamableHTTPClientTransport } from "../tests/peers/node_modules/@modelcontextprotocol/sdk/dist/esm/client/streamableHttp.js";

const mode = process.argv[2];
const first = mode === "stdio" ? 3 : 4;
const count = Number(process.argv[first]);
const concurrency = Math.max(1, Number(process.argv[first + 1] ?? 1));
const server = fileURLToPath(new URL("./mcp_bench_sdk_server.mjs", import.meta.url));
const command = mode === "stdio" && process.argv.length > first + 2
  ? process.argv.slice(first + 2)
  : [process.execPath, "--no-warnings", server];
const transport = mode === "stdio"
  ? new StdioClientTransport({ command: command[0], args: [...command.slice(1), "stdio"] })
  : new StreamableHTTPClientTransport(new URL(process.argv[3]));
const client = new Client({ name: "sdk-bench-client", version: "1.0.0" });
await client.connect(transport);
await client.listTools();

const call = () => client.callTool({ name: "echo", arguments: { message: "hello" } });
for (let i = 0; i < 200; i++) await call();  // warm-up
const latencies = new Float64Array(count);
let next = 0;
const caller = async () => {
  while (next < count) {
    const i = next++;
    const t0 = process.hrtime.bigint();
    const result = await call();
    latencies[i] = Number(process.hrtime.bigint() - t0) / 1000;
    if (result.content[0].text !== "Echo: hello") throw new Error("unexpected result");
  }
};
const start = process.hrtime.bigint();
await Promise.all(Array.from({ length: concurrency }, caller));
const seconds = Number(process.hrtime.bigint() - start) / 1e9;
latencies.sort();
const at = (q) => latencies[Math.min(count - 1, Math.floor(q * count))];
console.log(JSON.stringify({ calls_per_second: count / seconds, p50_us: at(0.5), p99_us: at(0.99) }));
await client.close();
