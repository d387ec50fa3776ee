// s3rver (tests/peers) in a temporary directory behind the signature-checking front, both on
// ephemeral loopback ports. Prints "READY <front port>"; ends, removing the directory, when its
// standard input closes. The key pair is s3rver's own: S3RVER / S3RVER.
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const require = createRequire(new URL('../peers/package.json', import.meta.url));
const S3rver = require('s3rver');
const { startVerifyingFront } = await import('../peers/sigv4_verifying_front.mjs');

const directory = mkdtempSync(join(tmpdir(), 's3rver-'));
const s3rver = new S3rver({ address: '127.0.0.1', port: 0, silent: true, directory, vhostBuckets: false });
const { port } = await s3rver.run();
const front = await startVerifyingFront({ upstreamPort: port, accessKey: 'S3RVER', secretKey: 'S3RVER' });
process.stdout.write(`READY ${front.address().port}\n`);

process.stdin.resume();
process.stdin.on('end', async () => {
  front.close();
  await s3rver.close();
  rmSync(directory, { recursive: true, force: true });
  process.exit(0);
});
