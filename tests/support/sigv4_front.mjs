// The Signature V4 verifying front of tests/peers before a server of the test's own, on an
// ephemeral loopback port:
//
//   node tests/support/sigv4_front.mjs UPSTREAM_PORT SERVICE REGION ACCESS_KEY SECRET_KEY [SESSION_TOKEN]
//
// Prints "READY <front port>"; ends when its standard input closes.
const { startVerifyingFront } = await import('../peers/sigv4_verifying_front.mjs');

const [upstreamPort, service, region, accessKey, secretKey, sessionToken] = process.argv.slice(2);
const front = await startVerifyingFront({
  upstreamPort: Number(upstreamPort),
  service,
  region,
  accessKey,
  secretKey,
  sessionToken,
});
process.stdout.write(`READY ${front.address().port}\n`);

process.stdin.resume();
process.stdin.on('end', () => {
  front.close();
  process.exit(0);
});
