// An A2A server of the official JS SDK with an echo agent, for our client to talk to.
// Listens on 127.0.0.1 at a free port and prints {"port": N} once it listens.
//   input "message ..."  answers with a message and no task;
//   "wait"               task (submitted), working, then waits until canceled (final canceled);
//   anything else        task (submitted), working, one artifact "echo: <text>", completed (final).
import express from "express";
import { randomUUID } from "node:crypto";
import { A2AExpressApp, DefaultRequestHandler, InMemoryTaskStore } from "@a2a-js/sdk/server";

const now = () => new Date().toISOString();

class EchoExecutor {
  waiting = new Map();  // task id -> the context id of a "wait" task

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
    if (text.startsWith("message")) {
      eventBus.publish({ kind: "message", role: "agent", messageId: randomUUID(), contextId,
                         parts: [{ kind: "text", text: "reply to " + text }] });
      eventBus.finished();
      return;
    }
    if (!context.task) {
      eventBus.publish({ kind: "task", id: taskId, contextId, status: { state: "submitted", timestamp: now() },
                         history: [userMessage] });
    }
    eventBus.publish({ kind: "status-update", taskId, contextId, final: false,
                       status: { state: "working", timestamp: now() } });
    if (text === "wait") {
      this.waiting.set(taskId, contextId);  // cancelTask ends it
      return;
    }
    eventBus.publish({ kind: "artifact-update", taskId, contextId,
                       artifact: { artifactId: randomUUID(), name: "echo", parts: [{ kind: "text", text: "echo: " + text }] } });
    eventBus.publish({ kind: "status-update", taskId, contextId, final: true,
                       status: { state: "completed", timestamp: now(),
                                 message: { kind: "message", role: "agent", messageId: randomUUID(), taskId, contextId,
                                            parts: [{ kind: "text", text: "done" }] } } });
    eventBus.finished();
  }
}

const app = express();
const server = app.listen(0, "127.0.0.1", () => {
  const port = server.address().port;
  const card = {
    name: "js echo", description: "echoes", url: `http://127.0.0.1:${port}/`, version: "1.0.0",
    protocolVersion: "0.2.5", capabilities: { streaming: true, pushNotifications: false },
    defaultInputModes: ["text"], defaultOutputModes: ["text"],
    skills: [{ id: "echo", name: "echo", description: "echoes", tags: ["test"] }],
  };
  const handler = new DefaultRequestHandler(card, new InMemoryTaskStore(), new EchoExecutor());
  new A2AExpressApp(handler).setupRoutes(app);
  process.stdout.write(JSON.stringify({ port }) + "\n");
});
process.stdin.on("end", () => process.exit(0));  // the test closes our stdin to stop us
process.stdin.resume();
