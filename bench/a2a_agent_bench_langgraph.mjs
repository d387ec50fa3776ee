// The peer of `a2a_agent_bench server` (run by bench/run_a2a_agent_bench): LangGraph.js's prebuilt
// ReAct agent (createReactAgent) with the demo's get_weather tool on a scripted chat model, served
// by the JS SDK's A2A server with an executor that sends the updates our server sends for the
// same run. Prints its port, runs until stdin closes.
//   node a2a_agent_bench_langgraph.mjs [HOST [PORT]]
// The model, by rule: after a tool result, the answer in 20 streamed pieces; for the input "wait",
// nothing until the task is canceled (to keep a stream open); else a get_weather call for Paris.
// Updates: task (submitted), working, "Performing agent tasks", "Processing with tools:
// get_weather", "Completed get_weather", one "streaming_response" artifact chunk per token,
// "Agent thinking and activity finished", the artifact's empty last chunk, completed (final).
import { randomUUID } from "node:crypto";
import express from "express";
import { A2AExpressApp, DefaultRequestHandler, InMemoryTaskStore } from "@a2a-js/sdk/server";
import { BaseChatModel } from "@langchain/core/language_models/chat_models";
import { AIMessageChunk, HumanMessage } from "@langchain/core/messages";
import { ChatGenerationChunk } from "@langchain/core/outputs";
import { tool } from "@langchain/core/tools";
import { createReactAgent } from "@langchain/langgraph/prebuilt";
import { z } from "zod";

// The same 20 pieces as bench/a2a_agent_bench.cpp.
const ANSWER_TOKENS = ["It ", "is ", "sunny ", "and ", "22°C ", "in ", "Paris ", "right ", "now, ", "with ",
                       "a ", "light ", "breeze ", "and ", "clear ", "skies ", "all ", "day ", "long", "."];
const WEATHER = { paris: "Sunny, 22°C in Paris.", london: "Cloudy, 17°C in London." };

class ScriptedChatModel extends BaseChatModel {
  _llmType() {
    return "scripted";
  }

  bindTools() {
    return this;
  }

  async *_streamResponseChunks(messages, options, runManager) {
    const last = messages.at(-1);
    if (last.type === "tool") {
      for (const token of ANSWER_TOKENS) {
        const chunk = new ChatGenerationChunk({ text: token, message: new AIMessageChunk({ content: token }) });
        yield chunk;
        await runManager?.handleLLMNewToken(token, undefined, undefined, undefined, undefined, { chunk });
      }
      return;
    }
    if (last.content === "wait") await new Promise((resolve) => options.signal?.addEventListener("abort", resolve));
    yield new ChatGenerationChunk({
      text: "",
      message: new AIMessageChunk({
        content: "",
        tool_call_chunks: [{ id: "call_weather_1", name: "get_weather", args: '{"city":"Paris"}', index: 0 }],
      }),
    });
  }

  async _generate(messages, options, runManager) {
    let message;
    for await (const chunk of this._streamResponseChunks(messages, options, runManager))
      message = message ? message.concat(chunk.message) : chunk.message;
    return { generations: [{ text: typeof message.content === "string" ? message.content : "", message }] };
  }
}

const getWeather = tool(async ({ city }) => WEATHER[city.toLowerCase()] ?? `No weather report for ${city}.`, {
  name: "get_weather",
  description: "Gives the current weather of a city.",
  schema: z.object({ city: z.string().describe("the name of the city") }),
});

const agent = createReactAgent({ llm: new ScriptedChatModel({}), tools: [getWeather] });
const AGENT_NAME = "weather_agent";
const now = () => new Date().toISOString();

class ReactAgentExecutor {
  running = new Map();  // task id -> {contextId, abort}

  async cancelTask(taskId, eventBus) {
    const run = this.running.get(taskId);
    if (!run) return;
    this.running.delete(taskId);
    run.abort.abort();
    eventBus.publish({ kind: "status-update", taskId, contextId: run.contextId, final: true,
                       status: { state: "canceled", timestamp: now() } });
    eventBus.finished();
  }

  async execute(context, eventBus) {
    const { taskId, contextId, userMessage } = context;
    const query = userMessage.parts.filter((p) => p.kind === "text").map((p) => p.text).join("\n");
    // Metadata of the same keys and step ids as our server's.
    const started = performance.now();
    let steps = 0;
    const stepId = (prefix) => `${prefix}_${String(++steps).padStart(3, "0")}`;
    const metadata = (prefix, previous, extra) => ({ agent_name: AGENT_NAME, step_id: stepId(prefix),
                                                      previous_step_ids: previous, ...extra,
                                                      time: (performance.now() - started) / 1000 });
    const status = (state, text, meta, final = false) =>
      eventBus.publish({
        kind: "status-update", taskId, contextId, final, metadata: meta,
        status: { state, timestamp: now(),
                  message: { kind: "message", role: "agent", messageId: randomUUID(), taskId, contextId,
                             parts: [{ kind: "text", text }] } },
      });
    const artifactId = randomUUID();
    let chunks = 0;
    const artifact = (text, lastChunk, meta) =>
      eventBus.publish({
        kind: "artifact-update", taskId, contextId, append: chunks++ > 0, lastChunk, metadata: meta,
        artifact: { artifactId, name: "streaming_response", description: "Streaming response from the agent.",
                    parts: [{ kind: "text", text }] },
      });
    let lastResult = [];
    let callStep = "";
    let callStarted = 0;

    if (!context.task)
      eventBus.publish({ kind: "task", id: taskId, contextId, status: { state: "submitted", timestamp: now() },
                         history: [userMessage] });
    eventBus.publish({ kind: "status-update", taskId, contextId, final: false, status: { state: "working", timestamp: now() } });
    const opening = metadata("status_update", [], {});
    status("working", "Performing agent tasks", opening);

    const abort = new AbortController();
    this.running.set(taskId, { contextId, abort });
    try {
      const stream = await agent.stream({ messages: [new HumanMessage(query)] },
                                        { configurable: { thread_id: contextId }, streamMode: ["messages", "updates"],
                                          signal: abort.signal });
      for await (const [mode, data] of stream) {
        if (mode === "messages") {
          const [chunk, meta] = data;  // the model's tokens only, not the tool node's messages
          if (meta.langgraph_node === "agent" && typeof chunk.content === "string" && chunk.content)
            artifact(chunk.content, false, metadata("content", [], { status: "finished", kind: "token" }));
          continue;
        }
        for (const message of data.agent?.messages ?? []) {
          if (message.tool_calls?.length) {
            const names = message.tool_calls.map((c) => c.name);
            const calls = message.tool_calls.map((c) => ({ id: c.id, name: c.name, args: c.args }));
            const meta = metadata("tool_start", [opening.step_id],
                                  { status: "running", tool_info: { tool_calls: calls, status: "running" } });
            callStep = meta.step_id;
            callStarted = performance.now();
            status("working", `Processing with tools: ${names.join(", ")}`, meta);
          } else {
            status("working", "Agent thinking and activity finished", metadata("status_update", [], {}));
            const final = metadata("final", lastResult, { status: "finished", kind: "token", streaming: true });
            artifact("", true, final);
            this.running.delete(taskId);
            status("completed", "Task completed successfully.", final, true);
            eventBus.finished();
            return;
          }
        }
        for (const message of data.tools?.messages ?? []) {
          const call = { id: message.tool_call_id, name: message.name, output: message.content,
                         execution_time: (performance.now() - callStarted) / 1000 };
          const meta = metadata("tool_done", [callStep], { status: "finished", tool_info: call });
          lastResult = [meta.step_id];
          status("working", `Completed ${message.name}`, meta);
        }
      }
    } catch (error) {
      if (abort.signal.aborted) return;  // cancelTask sent the final status
      this.running.delete(taskId);
      status("failed", `Error: ${error.message}`, {}, true);
      eventBus.finished();
    }
  }
}

const [host = "127.0.0.1", port = "0"] = process.argv.slice(2);
const app = express();
const server = app.listen(Number(port), host, () => {
  const bound = server.address().port;
  const card = {
    name: AGENT_NAME, description: "Tells the weather and the local time of a city.", url: `http://${host}:${bound}/`,
    version: "1.0.0", protocolVersion: "0.2.5", capabilities: { streaming: true, pushNotifications: false },
    defaultInputModes: ["text"], defaultOutputModes: ["text"],
    skills: [{ id: "weather", name: "Weather and local time", description: "The current weather and local time of a city.",
               tags: ["weather", "time"], examples: ["What is the weather in Paris?", "What time is it in Tokyo?"] }],
  };
  const handler = new DefaultRequestHandler(card, new InMemoryTaskStore(), new ReactAgentExecutor());
  new A2AExpressApp(handler).setupRoutes(app);
  process.stdout.write(`${bound}\n`);
});
// The driver asks for a collection before it reads the RSS (run with --expose-gc).
process.on("SIGUSR2", () => globalThis.gc?.());
process.stdin.on("end", () => process.exit(0));
process.stdin.resume();
