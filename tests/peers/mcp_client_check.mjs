// Drives an MCP server with the official TypeScript SDK's client and prints one JSON object with
// what it saw.
//   node mcp_client_check.mjs stdio <command> [args...]
//   node mcp_client_check.mjs sse|streamable-http <url>
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { SSEClientTransport } from "@modelcontextprotocol/sdk/client/sse.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const [kind, target, ...rest] = process.argv.slice(2);
const transport =
  kind === "stdio" ? new StdioClientTransport({ command: target, args: rest, stderr: "ignore" })
  : kind === "sse" ? new SSEClientTransport(new URL(target))
  : new StreamableHTTPClientTransport(new URL(target));
const textOf = (result) => result.content.filter((c) => c.type === "text").map((c) => c.text).join("");
const errorOf = (e) => ({ code: e.code ?? null, message: String(e.message) });

const client = new Client({ name: "sdk-check", version: "1.0.0" });
const out = {};
try {
  await client.connect(transport);
  out.server = client.getServerVersion();
  out.capabilities = client.getServerCapabilities();
  out.session = kind === "streamable-http" ? Boolean(transport.sessionId) : null;
  await client.ping();
  const { tools } = await client.listTools();
  out.tools = tools.map((t) => t.name);
  out.echo_schema = tools.find((t) => t.name === "echo")?.inputSchema ?? null;
  out.echo_read_only = tools.find((t) => t.name === "echo")?.annotations?.readOnlyHint ?? null;
  const echo = await client.callTool({ name: "echo", arguments: { message: "from the SDK ✓" } });
  out.echo = { text: textOf(echo), isError: echo.isError ?? false };
  const sum = await client.callTool({ name: "add", arguments: { a: 2, b: 40 } });
  out.add = textOf(sum);
  const failed = await client.callTool({ name: "fail", arguments: {} });
  out.fail = { text: textOf(failed), isError: failed.isError ?? false };
  try {
    const unknown = await client.callTool({ name: "no-such-tool", arguments: {} });
    out.unknown = { result: textOf(unknown), isError: unknown.isError ?? false };
  } catch (e) {
    out.unknown = { error: errorOf(e) };
  }
  try {
    await client.listPrompts();
    out.prompts = "answered";
  } catch (e) {
    out.prompts = { error: errorOf(e) };
  }
  if (kind === "streamable-http") await transport.terminateSession();
} catch (e) {
  out.failure = String(e?.stack ?? e);
} finally {
  await client.close().catch(() => {});
}
process.stdout.write(JSON.stringify(out) + "\n");
