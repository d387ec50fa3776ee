// An A2A server of the official JS SDK with the echo agent (a2a_echo_executor.mjs), for our client
// to talk to. Listens on 127.0.0.1 at a free port and prints {"port": N} once it listens; with
// --report-runs, also {"run": TEXT, "task": ID} each time the agent starts on a message, so a test
// can count how often its agent ran.
import express from "express";
import { A2AExpressApp, DefaultRequestHandler, InMemoryTaskStore } from "@a2a-js/sdk/server";
import { EchoExecutor } from "./a2a_echo_executor.mjs";

const app = express();
const server = app.listen(0, "127.0.0.1", () => {
  const port = server.address().port;
  const card = {
    name: "js echo", description: "echoes", url: `http://127.0.0.1:${port}/`, version: "1.0.0",
    protocolVersion: "0.2.5", capabilities: { streaming: true, pushNotifications: false },
    defaultInputModes: ["text"], defaultOutputModes: ["text"],
    skills: [{ id: "echo", name: "echo", description: "echoes", tags: ["test"] }],
  };
  const executor = new EchoExecutor();
  if (process.argv.includes("--report-runs")) {
    const execute = executor.execute.bind(executor);
    executor.execute = (context, eventBus) => {
      const text = context.userMessage.parts.filter((p) => p.kind === "text").map((p) => p.text).join("\n");
      process.stdout.write(JSON.stringify({ run: text, task: context.taskId }) + "\n");
      return execute(context, eventBus);
    };
  }
  const handler = new DefaultRequestHandler(card, new InMemoryTaskStore(), executor);
  new A2AExpressApp(handler).setupRoutes(app);
  process.stdout.write(JSON.stringify({ port }) + "\n");
});
process.stdin.on("end", () => process.exit(0));  // the test closes our stdin to stop us
process.stdin.resume();
