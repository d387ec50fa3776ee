// Drives any MCP server with the official TypeScript SDK's client: connects, lists the tools, makes
// the given calls in order and prints one JSON object with what it saw.
//   node mcp_client_driver.mjs CALLS stdio <command> [args...]
//   node mcp_client_driver.mjs CALLS sse|streamable-http <url>
// CALLS is a JSON list of {"name": ..., "arguments": ...} ("arguments" left out: none sent).
// Output: {"server": {name, version}, "tools": [{name, description, inputSchema}], "calls": [one per
// call: {"text", "isError"} for a result, {"error": {"code", "message"}} for a thrown error]}, or
// {"failure": ...} when the conversation broke off.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { SSEClientTransport } from "@modelcontextprotocol/sdk/client/sse.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const [callsText, kind, target, ...rest] = process.argv.slice(2);
const calls = JSON.parse(callsText);
const transport =
  kind === "stdio" ? new StdioClientTransport({ command: target, args: rest, stderr: "inherit" })
  : kind === "sse" ? new SSEClientTransport(new URL(target))
  : kind === "streamable-http" ? new StreamableHTTPClientTransport(new URL(target))
  : null;
if (!transport) {
  process.stderr.write(`unknown transport '${kind}': stdio, sse or streamable-http\n`);
  process.exit(2);
}
const textOf = (result) => result.content.filter((c) => c.type === "text").map((c) => c.text).join("");

const client = new Client({ name: "sdk-driver", version: "1.0.0" });
const out = {};
try {
  await client.connect(transport);
  out.server = client.getServerVersion();
  const { tools } = await client.listTools();
  out.tools = tools.map((t) => ({ name: t.name, description: t.description ?? null, inputSchema: t.inputSchema }));
  out.calls = [];
  for (const call of calls) {
    try {
      const result = await client.callTool({ name: call.name, arguments: call.arguments });
      out.calls.push({ text: textOf(result), isError: result.isError ?? false });
    } catch (e) {
      out.calls.push({ error: { code: e.code ?? null, message: String(e.message) } });
    }
  }
  if (kind === "streamable-http") await transport.terminateSession();
} catch (e) {
  out.failure = String(e?.stack ?? e);
} finally {
  await client.close().catch(() => {});
}
process.stdout.write(JSON.stringify(out) + "\n");
