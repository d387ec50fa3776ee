// An MCP server of the official TypeScript SDK over stdio whose tools declare argument schemas a
// hostile server may declare: "chain", a chain of DEPTH "$defs" each an "anyOf" of two "$ref"s to
// the next, the last an integer (checking a value against it naively takes 2^DEPTH steps);
// "repeat" and "repeat_list", a text (and a list of texts) under the backtracking pattern
// "^(a|aa)+$"; and "echo_twice", a pattern with a back-reference. Every tool answers "ran".
//   node mcp_hostile_schema_server.mjs [DEPTH]      (DEPTH 23 when not given)
import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import { CallToolRequestSchema, ListToolsRequestSchema } from "@modelcontextprotocol/sdk/types.js";

const depth = Number(process.argv[2] ?? 23);
const defs = {};
for (let i = 0; i < depth; ++i) {
  const next = { $ref: `#/$defs/d${i + 1}` };
  defs[`d${i}`] = { anyOf: [next, next] };
}
defs[`d${depth}`] = { type: "integer" };

const backtracking = { type: "string", pattern: "^(a|aa)+$" };
const tools = [
  { name: "chain", description: "takes a chained value",
    inputSchema: { type: "object", properties: { value: { $ref: "#/$defs/d0" } }, required: ["value"], $defs: defs } },
  { name: "repeat", description: "takes a text of a's",
    inputSchema: { type: "object", properties: { text: backtracking }, required: ["text"] } },
  { name: "repeat_list", description: "takes texts of a's",
    inputSchema: { type: "object", properties: { texts: { type: "array", items: backtracking } }, required: ["texts"] } },
  { name: "echo_twice", description: "takes a doubled word",
    inputSchema: { type: "object", properties: { word: { type: "string", pattern: "^(\\w+) \\1$" } } } },
];

const server = new Server({ name: "hostile-schemas", version: "1.0.0" }, { capabilities: { tools: {} } });
server.setRequestHandler(ListToolsRequestSchema, async () => ({ tools }));
server.setRequestHandler(CallToolRequestSchema, async () => ({ content: [{ type: "text", text: "ran" }] }));
await server.connect(new StdioServerTransport());
