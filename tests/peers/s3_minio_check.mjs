// The minio JS client against a store on loopback, for the tests to check what our client wrote and
// to write what it must read. Usage:
//   node tests/peers/s3_minio_check.mjs <port> <bucket> stat <key>
//       prints {"size", "contentType", "metadata", "body" (base64)} of the object
//   node tests/peers/s3_minio_check.mjs <port> <bucket> put <key> <base64 body> <content type>
//       prints {"etag"}
//   node tests/peers/s3_minio_check.mjs <port> <bucket> list <prefix>
//       prints the keys of the objects under the prefix, as one JSON list
import { Client } from 'minio';

const [port, bucket, command, key, ...rest] = process.argv.slice(2);
const client = new Client({
  endPoint: '127.0.0.1',
  port: Number(port),
  useSSL: false,
  accessKey: 'S3RVER',
  secretKey: 'S3RVER',
  region: 'us-east-1',
  pathStyle: true,
});

async function readAll(stream) {
  const chunks = [];
  for await (const chunk of stream) chunks.push(chunk);
  return Buffer.concat(chunks);
}

if (command === 'stat') {
  const stat = await client.statObject(bucket, key);
  const body = await readAll(await client.getObject(bucket, key));
  const metadata = {};
  for (const [name, value] of Object.entries(stat.metaData)) if (name !== 'content-type') metadata[name] = value;
  console.log(JSON.stringify({ size: stat.size, contentType: stat.metaData['content-type'], metadata, body: body.toString('base64') }));
} else if (command === 'put') {
  const [body, contentType] = rest;
  const { etag } = await client.putObject(bucket, key, Buffer.from(body, 'base64'), undefined, { 'Content-Type': contentType });
  console.log(JSON.stringify({ etag }));
} else if (command === 'list') {
  const keys = [];
  for await (const object of client.listObjectsV2(bucket, key, true)) keys.push(object.name);
  console.log(JSON.stringify(keys));
} else {
  console.error(`unknown command ${command}`);
  process.exit(2);
}
