// An A2A server of the official JS SDK whose input picks the replies it streams, for the A2A
// connector's peer tests. Listens on 127.0.0.1 at a free port and prints {"port": N} once it listens.
//   "chunks N"   N text chunks of one artifact, appended, no lastChunk; then completed
//   "failed", "rejected", "input"   ends in that state (with a text, but "rejected")
//   "file task"  a whole completed task whose only artifact is a file
//   "wait"       a working status with a text, then waits until canceled (final canceled)
import { randomUUID } from "node:crypto";
import express from "express";
import { A2AExpressApp, DefaultRequestHandler, InMemoryTaskStore } from "@a2a-js/sdk/server";

const now = () => new Date().toISOString();
const agentText = (taskId, contextId, text) =>
  ({ kind: "message", role: "agent", messageId: randomUUID(), taskId, contextId, parts: [{ kind: "text", text }] });

class ScriptedExecutor {
  waiting = new Map();  // task id -> context id

  async cancelTask(taskId, eventBus) {
    const contextId = this.waiting.get(taskId);
    if (contextId === undefined) return;
    this.waiting.delete(taskId);
    eventBus.publish({ kind: "status-update", taskId, contextId, final: true,
                       status: { state: "canceled", timestamp: now() } });
    eventBus.finished();
  }

  async execute(context, eventBus) {
    const { taskId, contextId, userMessage } = context;
    const text = userMessage.parts.filter((p) => p.kind === "text").map((p) => p.text).join("\n");
    const status = (state, final, message) =>
      eventBus.publish({ kind: "status-update", taskId, contextId, final,
                         status: { state, timestamp: now(), ...(message ? { message } : {}) } });
    if (text === "file task") {
      eventBus.publish({ kind: "task", id: taskId, contextId, status: { state: "completed", timestamp: now() },
                         history: [userMessage],
                         artifacts: [{ artifactId: "f1", name: "data", parts: [{ kind: "file", file: { bytes: "AAAA", name: "data.bin" } }] }] });
      eventBus.finished();
      return;
    }
    eventBus.publish({ kind: "task", id: taskId, contextId, status: { state: "submitted", timestamp: now() },
                       history: [userMessage] });
    if (text.startsWith("chunks ")) {
      const n = Number(text.slice(7));
      status("working", false);
      for (let i = 0; i < n; ++i) {
        eventBus.publish({ kind: "artifact-update", taskId, contextId, append: i > 0,
                           artifact: { artifactId: "answer", name: "streaming_response", parts: [{ kind: "text", text: `t${i} ` }] } });
      }
      status("completed", true);
    } else if (text === "failed") {
      status("failed", true, agentText(taskId, contextId, "it broke"));
    } else if (text === "rejected") {
      status("rejected", true);
    } else if (text === "input") {
      status("input-required", true, agentText(taskId, contextId, "need more"));
    } else if (text === "wait") {
      status("working", false, agentText(taskId, contextId, "waiting"));
      this.waiting.set(taskId, contextId);  // cancelTask ends it
      return;
    } else {
      status("completed", true, agentText(taskId, contextId, "unknown script: " + text));
    }
    eventBus.finished();
  }
}

const app = express();
const server = app.listen(0, "127.0.0.1", () => {
  const port = server.address().port;
  const card = {
    name: "js scripted", description: "streams what its input asks for", url: `http://127.0.0.1:${port}/`,
    version: "1.0.0", protocolVersion: "0.2.5", capabilities: { streaming: true, pushNotifications: false },
    defaultInputModes: ["text"], defaultOutputModes: ["text"],
    skills: [{ id: "script", name: "script", description: "scripted replies", tags: ["test"] }],
  };
  const handler = new DefaultRequestHandler(card, new InMemoryTaskStore(), new ScriptedExecutor());
  new A2AExpressApp(handler).setupRoutes(app);
  process.stdout.write(JSON.stringify({ port }) + "\n");
});
process.stdin.on("end", () => process.exit(0));  // the test closes our stdin to stop us
process.stdin.resume();
