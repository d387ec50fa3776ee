// A human operator at a console, as a child process: each line on stdin is an approval request
// ({"request_id", "tool_name", "arguments_preview"}); each answer on stdout is one line
// {"request_id", "decision", "operator_input", "saw"} ("saw" is the preview it was shown). The
// decision comes from the tool's name as `decisions` maps it (JSON in argv[2]); a tool mapped to
// "quit" makes the operator leave without answering.
import readline from "node:readline";

const decisions = JSON.parse(process.argv[2] ?? "{}");
const lines = readline.createInterface({ input: process.stdin });
lines.on("line", (line) => {
  const request = JSON.parse(line);
  const decision = decisions[request.tool_name] ?? "approved";
  if (decision === "quit") process.exit(0);
  const answer = {
    request_id: request.request_id,
    decision,
    operator_input: decision === "timeout_skip" ? "" : `operator says ${decision}`,
    saw: request.arguments_preview,
  };
  process.stdout.write(JSON.stringify(answer) + "\n");
});
