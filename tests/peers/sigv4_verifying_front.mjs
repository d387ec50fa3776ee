// A loopback front for a server that does not check Signature V4 itself (s3rver only reads the key
// id and the header's shape; the scripted Bedrock fake reads nothing): every request's signature,
// in its Authorization header or presigned in its query, is computed again with
// @smithy/signature-v4 for the front's service, and the request is refused with a 403 in that
// service's form (S3's "SignatureDoesNotMatch" XML, or the JSON "InvalidSignatureException" of the
// other services) when it differs, or forwarded to the server when it matches. Every service but
// S3 signs its path encoded once more (uriEscapePath), as the protocol asks.
import { createHash, createHmac } from 'node:crypto';
import http from 'node:http';
import { SignatureV4 } from '@smithy/signature-v4';

class NodeSha256 {
  constructor(secret) {
    this.secret = secret;
    this.reset();
  }
  update(data) {
    this.hash.update(typeof data === 'string' ? Buffer.from(data) : Buffer.from(data.buffer ?? data, data.byteOffset, data.byteLength));
  }
  async digest() {
    return new Uint8Array(this.hash.digest());
  }
  reset() {
    this.hash = this.secret ? createHmac('sha256', Buffer.from(this.secret)) : createHash('sha256');
  }
}

function amzDate(text) {
  const m = /^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})Z$/.exec(text ?? '');
  return m ? new Date(Date.UTC(+m[1], m[2] - 1, +m[3], +m[4], +m[5], +m[6])) : null;
}

function queryOf(url, drop) {
  const query = {};
  for (const [name, value] of url.searchParams) if (!drop(name)) query[name] = value;
  return query;
}

// Whether the request carries a valid signature of `secretKey`, and why not.
async function verify(req, body, { accessKey, secretKey, sessionToken, region, service }) {
  const url = new URL(req.url, 'http://front');
  const signer = new SignatureV4({
    credentials: { accessKeyId: accessKey, secretAccessKey: secretKey, sessionToken },
    region,
    service,
    sha256: NodeSha256,
    uriEscapePath: service !== 's3',
    applyChecksum: false,
  });
  const base = { method: req.method, protocol: 'http:', hostname: req.headers.host, path: url.pathname };
  if (url.searchParams.has('X-Amz-Signature')) {
    const date = amzDate(url.searchParams.get('X-Amz-Date'));
    const expires = Number(url.searchParams.get('X-Amz-Expires'));
    if (!date || !(expires > 0)) return 'malformed presigned query';
    if (Date.now() > date.getTime() + expires * 1000) return 'expired';
    // A presigned GET signs no payload; the header only tells the signer so and is neither signed
    // nor moved into the query.
    const presigned = await signer.presign(
      {
        ...base,
        headers: { host: req.headers.host, 'x-amz-content-sha256': 'UNSIGNED-PAYLOAD' },
        query: queryOf(url, (n) => n.startsWith('X-Amz-')),
      },
      {
        signingDate: date,
        expiresIn: expires,
        unhoistableHeaders: new Set(['x-amz-content-sha256']),
        unsignableHeaders: new Set(['x-amz-content-sha256']),
      },
    );
    return presigned.query['X-Amz-Signature'] === url.searchParams.get('X-Amz-Signature') ? null : 'signature';
  }
  const auth = /^AWS4-HMAC-SHA256 Credential=([^/]+)\/[^,]+, ?SignedHeaders=([^,]+), ?Signature=([0-9a-f]+)$/.exec(
    req.headers.authorization ?? '',
  );
  if (!auth) return 'no signature';
  if (auth[1] !== accessKey) return 'unknown key';
  if (sessionToken !== undefined && req.headers['x-amz-security-token'] !== sessionToken) return 'session token';
  const payload = req.headers['x-amz-content-sha256'];
  if (payload !== 'UNSIGNED-PAYLOAD' && payload !== createHash('sha256').update(body).digest('hex'))
    return 'payload hash';
  const headers = {};
  for (const name of auth[2].split(';')) headers[name] = req.headers[name];
  const date = amzDate(req.headers['x-amz-date']);
  if (!date) return 'no date';
  const signed = await signer.sign(
    { ...base, headers, query: queryOf(url, () => false), body },
    { signingDate: date, signableHeaders: new Set(Object.keys(headers)) },
  );
  const ours = /Signature=([0-9a-f]+)/.exec(signed.headers.authorization)?.[1];
  return ours === auth[3] ? null : 'signature';
}

function refuse(res, method, reason, service) {
  const message = `The request signature we calculated does not match the signature you provided (${reason}).`;
  if (service !== 's3') {
    res.writeHead(403, { 'content-type': 'application/json', 'x-amzn-errortype': 'InvalidSignatureException' });
    return res.end(JSON.stringify({ message }));
  }
  const xml =
    '<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>SignatureDoesNotMatch</Code><Message>' + message +
    '</Message></Error>';
  res.writeHead(403, { 'content-type': 'application/xml' });
  res.end(method === 'HEAD' ? undefined : xml);
}

// Starts the front on an ephemeral loopback port before the server at `upstreamPort`; resolves to
// the running http.Server. `sessionToken`, when given, must come signed in x-amz-security-token.
export function startVerifyingFront({
  upstreamPort,
  accessKey,
  secretKey,
  sessionToken,
  region = 'us-east-1',
  service = 's3',
}) {
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', async () => {
      const body = Buffer.concat(chunks);
      const reason = await verify(req, body, { accessKey, secretKey, sessionToken, region, service }).catch(
        (e) => `error ${e}`,
      );
      if (reason) return refuse(res, req.method, reason, service);
      const upstream = http.request(
        { host: '127.0.0.1', port: upstreamPort, method: req.method, path: req.url, headers: req.headers },
        (answer) => {
          res.writeHead(answer.statusCode, answer.headers);
          answer.pipe(res);
        },
      );
      upstream.on('error', () => res.destroy());
      upstream.end(body);
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}
