// Preloaded into a node server that is told to listen on port 0 (node --require report_port.cjs
// server.js): once a server of the process really listens, "READY <port>" goes to standard error,
// so whoever started it learns the port the system gave it. Port 0 leaves no gap between choosing a
// free port and taking it, where another process could take it first; and a server that fails to
// listen never says READY, even where it prints its "listening" line on failure as well.
"use strict";
const net = require("node:net");

const listen = net.Server.prototype.listen;
net.Server.prototype.listen = function (...args) {
  this.once("listening", () => {
    const address = this.address();
    if (address && typeof address === "object") process.stderr.write(`READY ${address.port}\n`);
  });
  return listen.apply(this, args);
};
