// The minio JS client's side of the object store comparison (run by bench/run_storage_bench):
//   node bench/storage_bench_minio.mjs server          s3rver on an ephemeral port in a temporary
//                                                     directory; prints its port, runs until stdin closes
//   node bench/storage_bench_minio.mjs PORT BUCKET SIZE N
//                                                     N put-then-get round trips, one JSON line
// Uses the pinned s3rver and minio from tests/peers.
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const require = createRequire(new URL('../tests/peers/package.json', import.meta.url));
const [mode, ...args] = process.argv.slice(2);

if (mode === 'server') {
  const S3rver = require('s3rver');
  const directory = mkdtempSync(join(tmpdir(), 's3rver-bench-'));
  const server = new S3rver({ address: '127.0.0.1', port: 0, silent: true, directory, vhostBuckets: false });
  const { port } = await server.run();
  console.log(port);
  process.stdin.resume();
  process.stdin.on('end', async () => {
    await server.close();
    rmSync(directory, { recursive: true, force: true });
    process.exit(0);
  });
} else {
  const { Client } = require('minio');
  const [bucket, sizeText, countText] = args;
  const size = Number(sizeText), count = Number(countText);
  const client = new Client({ endPoint: '127.0.0.1', port: Number(mode), useSSL: false, accessKey: 'S3RVER',
                              secretKey: 'S3RVER', region: 'us-east-1', pathStyle: true });
  if (!(await client.bucketExists(bucket))) await client.makeBucket(bucket);
  const body = Buffer.alloc(size, 'x');
  const readAll = async (stream) => { let n = 0; for await (const c of stream) n += c.length; return n; };
  for (let i = 0; i < 20; ++i) { await client.putObject(bucket, `warm-${i}`, body); await readAll(await client.getObject(bucket, `warm-${i}`)); }
  const start = process.hrtime.bigint();
  for (let i = 0; i < count; ++i) {
    const key = `minio/${size}/${i}`;
    await client.putObject(bucket, key, body);
    if ((await readAll(await client.getObject(bucket, key))) !== size) throw new Error(`short read of ${key}`);
  }
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  console.log(JSON.stringify({ objects: count, per_second: Math.round((count / seconds) * 10) / 10 }));
}
