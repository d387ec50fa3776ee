// Preloaded into a node server that is told to listen on port 0 (node --require report_port.cjs
// server.js): once a server of the process really listens, "READY <port>" goes to standard error,
// so whoever started it learns the port the system gave it. Port 0 leaves no gap between choosing a
// free port and taking it, where another process could take it first; and a server that fails to
// listen never says READY, even where it prints its "listening" line on failure as well. A server
// that names no host (the everything server's listen(PORT)) listens on 127.0.0.1, not on every
// interface: what it serves is for this machine's tests and examples alone.
"use strict";
const net = require("node:net");

const LOOPBACK = "127.0.0.1";

// listen's arguments with the loopback host where they name none: listen([port][, backlog][, cb])
// and listen({port}) name none; a path (a local socket) or a handle is left as it is.
function on_loopback(args) {
  const [first, second] = args;
  if (first === undefined) return [0, LOOPBACK, ...args.slice(1)];
  if (typeof first === "function") return [0, LOOPBACK, ...args];
  if (typeof first === "number" || (typeof first === "string" && /^\d+$/.test(first)))
    return typeof second === "string" ? args : [first, LOOPBACK, ...args.slice(1)];
  if (first && typeof first === "object" && first.port !== undefined && first.host === undefined)
    return [{ ...first, host: LOOPBACK }, ...args.slice(1)];
  return args;
}

const listen = net.Server.prototype.listen;
net.Server.prototype.listen = function (...args) {
  this.once("listening", () => {
    const address = this.address();
    if (address && typeof address === "object") process.stderr.write(`READY ${address.port}\n`);
  });
  return listen.apply(this, on_loopback(args));
};
