// The JS SDK's side of the A2A comparison (run by bench/run_a2a_bench): the official server with the
// same echo agent as `a2a_bench server`. Prints its port, runs until stdin closes.
//   node a2a_bench_sdk.mjs [HOST [PORT]]
// The echo agent (tests/peers/a2a_echo_executor.mjs, as the peer tests serve it): task (submitted),
// working, one artifact "echo: <text>", completed with a message. Input "wait" stops after working
// and waits until canceled, to keep a stream open.
import express from "express";
import { A2AExpressApp, DefaultRequestHandler, InMemoryTaskStore } from "@a2a-js/sdk/server";
import { EchoExecutor } from "../tests/peers/a2a_echo_executor.mjs";

const [host = "127.0.0.1", port = "0"] = process.argv.slice(2);

const app = express();
// The body limit of our server (16 MiB) rather than express's 100 kB, so the large-message comparison
// runs on both; the SDK's own JSON parser then finds the body read and passes.
app.use(express.json({ limit: "16mb" }));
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
// The driver asks for a collection before it reads the RSS (run with --expose-gc).
process.on("SIGUSR2", () => globalThis.gc?.());
process.stdin.on("end", () => process.exit(0));
process.stdin.resume();
