// The official TypeScript SDK's MCP server with one tool, echo, for bench/run_mcp_bench.
//   node mcp_bench_sdk_server.mjs stdio
//   node mcp_bench_sdk_server.mjs streamable-http   (prints its port; runs until stdin closes)
import { createServer } from "node:http";
import { randomUUID } from "node:crypto";
import { Server } from "../tests/peers/node_modules/@modelcontextprotocol/sdk/dist/esm/server/index.js";
import { StdioServerTransport } from "../tests/peers/node_modules/@modelcontextprotocol/sdk/dist/esm/server/stdio.js";
import { StreamableHTTPServerTransport } from "../tests/peers/node_modules/@modelcontextprotocol/sdk/dist/esm/server/streamableHttp.js";
import { CallToolRequestSchema, ListToolsRequestSchema } from "../tests/peers/node_modules/@modelcontextprotocol/sdk/dist/esm/types.js";

function echoServer() {
  const server = new Server({ name: "sdk-bench-server", version: "1.0.0" }, { capabilities: { tools: {} } });
  server.setRequestHandler(ListToolsRequestSchema, async () => ({
    tools: [{
      name: "echo",
      description: "Echoes the message back.",
      inputSchema: { type: "object", properties: { message: { type: "string" } }, required: ["message"] },
    }],
  }));
  server.setRequestHandler(CallToolRequestSchema, async (request) => ({
    content: [{ type: "text", text: `Echo: ${request.params.arguments?.message ?? ""}` }],
  }));
  return server;
}

const mode = process.argv[2];
if (mode === "stdio") {
  await echoServer().connect(new StdioServerTransport());
} else {
  // One transport (and server) per session, found again by the session id header.
  const sessions = new Map();
  const http = createServer(async (req, res) => {
    const chunks = [];
    for await (const chunk of req) chunks.push(chunk);
    const body = chunks.length ? JSON.parse(Buffer.concat(chunks).toString()) : undefined;
    const id = req.headers["mcp-session-id"];
    let transport = id ? sessions.get(id) : undefined;
    if (!transport) {
      transport = new StreamableHTTPServerTransport({
        sessionIdGenerator: () => randomUUID(),
        onsessioninitialized: (sid) => sessions.set(sid, transport),
      });
      transport.onclose = () => transport.sessionId && sessions.delete(transport.sessionId);
      await echoServer().connect(transport);
    }
    await transport.handleRequest(req, res, body);
  });
  http.listen(0, "127.0.0.1", () => console.log(http.address().port));
  process.stdin.resume();
  process.stdin.on("end", () => process.exit(0));
}
