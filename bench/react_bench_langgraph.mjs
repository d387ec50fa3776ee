// The runs of bench/react_bench.cpp on LangGraph.js's prebuilt ReAct agent (createReactAgent), with
// the same arguments and the same JSON line:
//
//   node bench/react_bench_langgraph.mjs TURNS TOOLS RUNS [CONCURRENT]
//
// A scripted chat model answers from the conversation itself: TURNS answers calling TOOLS trivial
// tools each, then the final answer. One scenario per process, so that the peak resident size
// (VmHWM) is its own.
import { readFileSync } from "node:fs";
import { BaseChatModel } from "@langchain/core/language_models/chat_models";
import { AIMessage, HumanMessage } from "@langchain/core/messages";
import { tool } from "@langchain/core/tools";
import { createReactAgent } from "@langchain/langgraph/prebuilt";
import { z } from "zod";

const FINAL_ANSWER = "done";

class ScriptedChatModel extends BaseChatModel {
  constructor(turns, tools) {
    super({});
    this.turns = turns;
    this.toolCount = tools;
  }

  _llmType() {
    return "scripted";
  }

  bindTools() {
    return this;
  }

  async _generate(messages) {
    const turn = messages.filter((m) => m.type === "ai").length;
    const message =
      turn < this.turns
        ? new AIMessage({
            content: "",
            tool_calls: Array.from({ length: this.toolCount }, (_, i) => ({
              id: `call_${turn}_${i}`,
              name: `tool_${i}`,
              args: { n: i },
              type: "tool_call",
            })),
          })
        : new AIMessage(FINAL_ANSWER);
    return { generations: [{ text: typeof message.content === "string" ? message.content : "", message }] };
  }
}

function trivialTools(count) {
  return Array.from({ length: count }, (_, i) =>
    tool(async ({ n }) => `ok ${n}`, {
      name: `tool_${i}`,
      description: "Returns its number",
      schema: z.object({ n: z.number().int() }),
    }),
  );
}

function usage() {
  console.error("usage: react_bench_langgraph.mjs TURNS TOOLS RUNS [CONCURRENT]");
  process.exit(2);
}

const [turnsText, toolsText, runsText, concurrentText = "1"] = process.argv.slice(2);
const turns = Number.parseInt(turnsText, 10);
const tools = Number.parseInt(toolsText, 10);
const runs = Number.parseInt(runsText, 10);
const concurrent = Number.parseInt(concurrentText, 10);
if (!(turns >= 0 && turns <= 12) || !(tools >= 1) || !(runs >= 1) || !(concurrent >= 1)) usage();

const agent = createReactAgent({ llm: new ScriptedChatModel(turns, tools), tools: trivialTools(tools) });

// Runs until `next` reaches the total; false when a run did not end with the final answer.
async function runUntil(next, total) {
  let allRight = true;
  while (next.value < total) {
    const thread = `run-${next.value++}`;
    const state = await agent.invoke(
      { messages: [new HumanMessage("Go.")] },
      { configurable: { thread_id: thread } },
    );
    allRight = allRight && state.messages.at(-1).content === FINAL_ANSWER;
  }
  return allRight;
}

async function runAll(total, workers) {
  const next = { value: 0 };
  const outcomes = await Promise.all(Array.from({ length: workers }, () => runUntil(next, total)));
  return outcomes.every(Boolean);
}

if (!(await runAll(1, 1))) {
  console.error("a run did not end with the final answer");
  process.exit(1);
}
const started = process.hrtime.bigint();
const allRight = await runAll(runs, concurrent);
const seconds = Number(process.hrtime.bigint() - started) / 1e9;
if (!allRight) {
  console.error("a run did not end with the final answer");
  process.exit(1);
}
const steps = (2 * turns + 1) * runs;
console.log(
  JSON.stringify({
    model: "langgraph.js",
    turns,
    tools,
    runs,
    concurrent,
    steps,
    seconds,
    steps_per_second: steps / seconds,
    peak_rss_kib: Number(/VmHWM:\s*(\d+)/.exec(readFileSync("/proc/self/status", "utf8"))[1]), // KiB
  }),
);
