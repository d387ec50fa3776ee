// Drives an A2A server with the official JS SDK client and prints one JSON object with what it saw.
//   node a2a_client_check.mjs <base url>
import { A2AClient } from "@a2a-js/sdk/client";
import { randomUUID } from "node:crypto";

const base = process.argv[2];
const client = new A2AClient(base);
const message = (text, extra = {}) => ({
  message: { kind: "message", role: "user", messageId: randomUUID(), parts: [{ kind: "text", text }], ...extra },
});
const summary = (e) => {
  if (e.kind === "status-update") return `status:${e.status.state}${e.final ? ":final" : ""}`;
  if (e.kind === "artifact-update") return `artifact:${e.artifact.parts.map((p) => p.text).join("")}`;
  return e.kind;
};

const out = {};
try {
  const card = await client.getAgentCard();
  out.card = { name: card.name, streaming: card.capabilities.streaming };

  // Streaming: every event of one task, in order.
  out.stream = [];
  let taskId;
  for await (const event of client.sendMessageStream(message("hello"))) {
    out.stream.push(summary(event));
    taskId = event.taskId ?? event.id;
  }
  // Sending: the finished task.
  const sent = await client.sendMessage(message("again"));
  out.send = sent.error ? { error: sent.error.code }
                        : { kind: sent.result.kind, state: sent.result.status?.state,
                            artifacts: (sent.result.artifacts ?? []).map((a) => a.parts[0].text) };
  const answered = await client.sendMessage(message("message me"));
  out.message = answered.result?.kind === "message" ? answered.result.parts[0].text : null;

  const got = await client.getTask({ id: taskId });
  out.get = { state: got.result?.status.state, artifacts: got.result?.artifacts?.length };
  const unknown = await client.getTask({ id: "no-such-task" });
  out.get_unknown = unknown.error?.code ?? null;

  // Cancel: a task that works until canceled, watched on its stream.
  const waiting = client.sendMessageStream(message("wait"));
  const first = await waiting.next();
  const waitingId = first.value.taskId ?? first.value.id;
  const seen = [summary(first.value)];
  const second = await waiting.next();
  seen.push(summary(second.value));
  const canceled = await client.cancelTask({ id: waitingId });
  out.cancel = canceled.error ? { error: canceled.error.code } : { state: canceled.result.status.state };
  for await (const event of waiting) seen.push(summary(event));
  out.cancel_stream = seen;
  const again = await client.cancelTask({ id: waitingId });
  out.cancel_again = again.error?.code ?? null;
} catch (error) {
  out.failure = String(error?.message ?? error);
}
process.stdout.write(JSON.stringify(out) + "\n");
