// The echo agent for the official JS SDK's server, as the peer tests and bench/a2a_bench_sdk.mjs
// serve it:
//   input "message ..."  answers with a message and no task;
//   "wait"               task (submitted), working, then waits until canceled (final canceled);
//   anything else        task (submitted), working, one artifact "echo: <text>", completed (final).
import { randomUUID } from "node:crypto";

const now = () => new Date().toISOString();

export class EchoExecutor {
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
