// The Node side of the HTTP comparison: `server` answers "hello" and prints its port; `client URL N`
// makes N sequential keep-alive GETs and prints its figures as one JSON line. A failing request ends the
// process with its error and exit status 1.
import http from 'node:http';

const [mode, url, count] = process.argv.slice(2);

if (mode === 'server') {
  const server = http.createServer((req, res) => {
    req.resume();
    req.on('end', () => {
      res.writeHead(200, { 'Content-Type': 'text/plain', 'Content-Length': 5 });
      res.end('hello');
    });
  });
  server.keepAliveTimeout = 60000;
  server.listen(0, '127.0.0.1', () => console.log(server.address().port));
  process.stdin.on('end', () => process.exit(0));
  process.stdin.resume();
} else if (mode === 'client') {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const total = Number(count);
  const once = () => new Promise((resolve, reject) => {
    http.get(url, { agent }, (res) => {
      res.resume();
      res.on('end', resolve);
    }).on('error', reject);
  });
  try {
    for (let i = 0; i < 200; i++) await once();  // warm-up
    const start = process.hrtime.bigint();
    for (let i = 0; i < total; i++) await once();
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    console.log(JSON.stringify({ requests: total, per_second: Number((total / seconds).toFixed(1)) }));
  } catch (error) {
    console.error(`http_bench_node: ${url}: ${error.message}`);
    process.exitCode = 1;
  } finally {
    agent.destroy();
  }
} else {
  console.error('usage: node http_bench_node.mjs server | client URL COUNT');
  process.exitCode = 2;
}
