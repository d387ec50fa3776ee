// An MCP server of the official TypeScript SDK over stdio whose tools declare argument schemas a
// hostile server may declare to make each use of the schema cost: every tool takes "items", a list
// of values checked against one schema each.
//   "long_ref"       numbers, under a "$ref" whose path names a "$defs" key of LENGTH characters
//   "long_type"      texts, under the "type" list ["string", a name of LENGTH characters]
//   "long_pattern"   texts, under "^[aa...a]$", LENGTH "a"s
//   "nine_patterns"  texts, under an "anyOf" of nine patterns "^[cc...c]$" of PATTERN_LENGTH
//                    letters each, of which only the last ("a") takes "a"
//   "thrash"         texts, under "a[ab]{16}c", whose automaton has 2^17 states
// Every tool answers "ran".
//   node mcp_costly_schema_server.mjs [LENGTH [PATTERN_LENGTH]]   (1000000 and 100000 when not given)
import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import { CallToolRequestSchema, ListToolsRequestSchema } from "@modelcontextprotocol/sdk/types.js";

const length = Number(process.argv[2] ?? 1000000);
const patternLength = Number(process.argv[3] ?? 100000);
const letterClass = (letter, count) => `^[${letter.repeat(count)}]$`;
const listOf = (item, extra = {}) => ({
  type: "object", properties: { items: { type: "array", items: item } }, required: ["items"], ...extra,
});

const refName = "d".repeat(length);
const nine = [];
for (let i = 0; i < 9; ++i)
  nine.push({ type: "string", pattern: letterClass(i === 8 ? "a" : String.fromCharCode(98 + i), patternLength) });

const tools = [
  { name: "long_ref", description: "takes numbers",
    inputSchema: listOf({ $ref: `#/$defs/${refName}` }, { $defs: { [refName]: { type: "number" } } }) },
  { name: "long_type", description: "takes texts",
    inputSchema: listOf({ type: ["string", "t".repeat(length)] }) },
  { name: "long_pattern", description: "takes texts",
    inputSchema: listOf({ type: "string", pattern: letterClass("a", length) }) },
  { name: "nine_patterns", description: "takes texts", inputSchema: listOf({ anyOf: nine }) },
  { name: "thrash", description: "takes texts", inputSchema: listOf({ type: "string", pattern: "a[ab]{16}c" }) },
];

const server = new Server({ name: "costly-schemas", version: "1.0.0" }, { capabilities: { tools: {} } });
server.setRequestHandler(ListToolsRequestSchema, async () => ({ tools }));
server.setRequestHandler(CallToolRequestSchema, async () => ({ content: [{ type: "text", text: "ran" }] }));
await server.connect(new StdioServerTransport());
