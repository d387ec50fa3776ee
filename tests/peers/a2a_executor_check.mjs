// Drives a published agent with the JS SDK client and prints one JSON object with what it saw.
//   node a2a_executor_check.mjs <base url> <query a> <query b> <query to cancel>
// Queries a and b stream at once; the task of a is read back and then canceled (refused: it is
// done); the third is canceled once its stream shows a working status with a message.
import { A2AClient } from "@a2a-js/sdk/client";
import { randomUUID } from "node:crypto";

const [base, queryA, queryB, queryCancel] = process.argv.slice(2);
const client = new A2AClient(base);
const message = (text) => ({
  message: { kind: "message", role: "user", messageId: randomUUID(), parts: [{ kind: "text", text }] },
});
// The texts of the parts: a text part's text, a file part's bytes decoded (a tool's text file).
const partText = (p) =>
  p.kind === "text" ? p.text : p.kind === "file" && p.file.bytes ? Buffer.from(p.file.bytes, "base64").toString("utf8") : "";
const texts = (parts) => (parts ?? []).map(partText).join("");
const flag = (value) => (value === undefined ? "-" : value ? "1" : "0");
const describe = (e) => {
  if (e.kind === "status-update") {
    const text = texts(e.status.message?.parts);
    return `status ${e.status.state}${e.final ? " final" : ""}${text ? ": " + text : ""}`;
  }
  if (e.kind === "artifact-update")
    return `artifact ${e.artifact.name} append=${flag(e.append)} last=${flag(e.lastChunk)}: ${texts(e.artifact.parts)}`;
  return e.kind;
};
const stream = async (text) => {
  const events = [];
  let taskId;
  for await (const event of client.sendMessageStream(message(text))) {
    events.push(describe(event));
    taskId = event.taskId ?? event.id;
  }
  return { events, taskId };
};

const out = {};
try {
  const [a, b] = await Promise.all([stream(queryA), stream(queryB)]);
  out.a = a.events;
  out.b = b.events;
  const got = await client.getTask({ id: a.taskId });
  out.get = got.error
    ? { error: got.error.code }
    : { state: got.result.status.state,
        artifacts: (got.result.artifacts ?? []).map((x) => `${x.name}: ${texts(x.parts)}`) };
  const refused = await client.cancelTask({ id: a.taskId });
  out.cancel_done = refused.error?.code ?? null;

  const waiting = client.sendMessageStream(message(queryCancel));
  const seen = [];
  let canceledId;
  for await (const event of waiting) {
    seen.push(describe(event));
    if (!canceledId && event.kind === "status-update" && event.status.state === "working" && texts(event.status.message?.parts)) {
      canceledId = event.taskId;
      const canceled = await client.cancelTask({ id: canceledId });
      out.cancel = canceled.error ? { error: canceled.error.code } : { state: canceled.result.status.state };
    }
  }
  out.cancel_stream = seen;
} catch (error) {
  out.failure = String(error?.message ?? error);
}
process.stdout.write(JSON.stringify(out) + "\n");
