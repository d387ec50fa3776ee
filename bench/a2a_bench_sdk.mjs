// The JS SDK's side of the A2A comparison (run by bench/run_a2a_bench): the official server with the
// same echo agent as `a2a_bench server`. Prints its port, runs until stdin closes.
//   node a2a_bench_sdk.mjs [HOST [PORT]]
// The echo agent: task (submitted), working, one artifact "echo: <text>", completed with a message.
// Input "hold" stops after working and waits until canceled, to keep a stream open.
import express from "express";
import { randomUUID } from "node:crypto";
import { A2AExpressApp, DefaultRequestHandler, InMemoryTaskStore } from "@a2a-js/sdk/server";

const [host = "127.0.0.1", port = "0"] = process.argv.slice(2);
const now = () => new Date().toISOString();

class EchoExecutor {
  constructor() {
    this.held = new Map();
  }

  async cancelTask(taskId, eventBus) {
    this.held.get(taskId)?.();
  }

  async execute(context, eventBus) {
    const { taskId, contextId, userMessage } = context;
    const text = userMessage.parts.filter((p) => p.kind === "text").map((p) => p.text).join("\n");
    if (!context.task) {
      eventBus.publish({ kind: "task", id: taskId, contextId, status: { state: "submitted", timestamp: now() },
                         history: [userMessage] });
    }
    eventBus.publish({ kind: "status-update", taskId, contextId, final: false,
                       status: { state: "working", timestamp: now() } });
    if (text === "hold") {
      await new Promise((resolve) => this.held.set(taskId, resolve));
      this.held.delete(taskId);
      eventBus.publish({ kind: "status-update", taskId, contextId, final: true,
                         status: { state: "canceled", timestamp: now() } });
      eventBus.finished();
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
const server = app.listen(Number(port), host, () => {
  const bound = server.address().port;
  const shownHost = host.includes(":") ? `[${host}]` : host;
  const card = {
    name: "echo", description: "echoes its input", url: `http://${shownHost}:${bound}/`, version: "1.0.0",
    protocolVersion: "0.2.5", capabilities: { streaming: true, pushNotifications: false },
    defaultInputModes: ["text"], defaultOutputModes: ["text"],
    skills: [{ id: "echo", name: "echo", description: "echoes its input", tags: ["bench"] }],
  };
  const handler = new DefaultRequestHandler(card, new InMemoryTaskStore(), new EchoExecutor());
  new A2AExpressApp(handler).setupRoutes(app);
  process.stdout.write(`${bound}\n`);
});
process.stdin.on("end", () => process.exit(0));
process.stdin.resume();
