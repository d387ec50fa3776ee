// The graphs of bench/graph_bench.cpp on LangGraph.js, with the same arguments and the same JSON:
//
//   node bench/graph_bench_langgraph.mjs loop N RUNS
//   node bench/graph_bench_langgraph.mjs fanout K RUNS
//
// One scenario per process, so that the peak resident size (VmHWM: resourceUsage().maxRSS would
// carry the high-water mark of the program that started us across exec) is its own.
import { readFileSync } from "node:fs";
import { Annotation, END, START, StateGraph } from "@langchain/langgraph";

function loopGraph(n) {
  const State = Annotation.Root({ count: Annotation() });
  return new StateGraph(State)
    .addNode("agent", async (state) => ({ count: state.count + 1 }))
    .addNode("tools", async () => ({}))
    .addEdge(START, "agent")
    .addConditionalEdges("agent", (state) => (state.count < n ? "tools" : END), { tools: "tools", [END]: END })
    .addEdge("tools", "agent")
    .compile();
}

function fanoutGraph(k) {
  const State = Annotation.Root({ hits: Annotation({ reducer: (a, b) => a + b, default: () => 0 }) });
  const graph = new StateGraph(State)
    .addNode("start", async () => ({}))
    .addNode("join", async () => ({}))
    .addEdge(START, "start");
  for (let i = 0; i < k; i++) {
    const name = `worker_${i}`;
    graph.addNode(name, async () => ({ hits: 1 }));
    graph.addEdge("start", name);
    graph.addEdge(name, "join");
  }
  return graph.compile();
}

async function invokeMany(graph, input, config, runs) {
  let state;
  for (let i = 0; i < runs; i++) state = await graph.invoke(input, config);
  return state;
}

function usage() {
  console.error("usage: graph_bench_langgraph.mjs loop N RUNS | fanout K RUNS");
  process.exit(2);
}

const [scenario, sizeText, runsText] = process.argv.slice(2);
const size = Number.parseInt(sizeText, 10);
const runs = Number.parseInt(runsText, 10);
if (!(size >= 1) || !(runs >= 1)) usage();

let graph, input, config, stepsPerRun, checkKey;
if (scenario === "loop") {
  graph = loopGraph(size);
  input = { count: 0 };
  config = { recursionLimit: 2 * size + 1 };
  stepsPerRun = 2 * size - 1;
  checkKey = "count";
} else if (scenario === "fanout") {
  graph = fanoutGraph(size);
  input = {};
  config = {};
  stepsPerRun = 3;
  checkKey = "hits";
} else {
  usage();
}

await invokeMany(graph, input, config, 1); // warm-up
const started = process.hrtime.bigint();
const state = await invokeMany(graph, input, config, runs);
const seconds = Number(process.hrtime.bigint() - started) / 1e9;
if (state[checkKey] !== size) {
  console.error(`wrong final state: ${checkKey} = ${state[checkKey]}`);
  process.exit(1);
}
const steps = stepsPerRun * runs;
console.log(JSON.stringify({
  scenario, size, runs, steps, seconds,
  steps_per_second: steps / seconds,
  peak_rss_kib: Number(/VmHWM:\s*(\d+)/.exec(readFileSync("/proc/self/status", "utf8"))[1]), // KiB
}));
