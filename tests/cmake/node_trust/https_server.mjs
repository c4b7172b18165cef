// A loopback HTTPS server that answers every request with an empty JSON object (npm's ping included)
// and writes its port to a file once it listens. Usage: node https_server.mjs <key> <cert> <port file>
import { readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';

const [key, cert, portFile] = process.argv.slice(2);
const server = createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (_request, response) => {
  response.writeHead(200, { 'content-type': 'application/json' });
  response.end('{}');
});
server.listen(0, '127.0.0.1', () => writeFileSync(portFile, `${server.address().port}\n`));
