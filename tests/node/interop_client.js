// A phone built on the ws package: handshake, greeting, ping/pong, a text and its delivery_ack.
// Prints one JSON line with what it saw and exits 0, or exits 1 with the reason on stderr.
'use strict';
const WebSocket = require('ws');

const port = Number(process.argv[2]);
const messageId = process.argv[3] || 'NODE-1';
const fail = (reason) => {
  process.stderr.write(`interop_client: ${reason}\n`);
  process.exit(1);
};
setTimeout(() => fail('timed out'), 10000).unref();

const seen = {};
const ws = new WebSocket(`ws://127.0.0.1:${port}/`);
ws.on('error', (error) => fail(error.message));
ws.on('pong', (payload) => {
  seen.pong = payload.toString();
  ws.send(JSON.stringify({ type: 'text', messageId, data: { text: 'hello from ws' } }));
});
ws.on('message', (data, isBinary) => {
  if (isBinary) fail('binary message');
  const message = JSON.parse(data.toString());
  if (message.type === 'greeting') {
    seen.greeting = message.data;
    ws.ping('interop');
  } else if (message.type === 'delivery_ack') {
    seen.ack = message.data;
    process.stdout.write(JSON.stringify(seen) + '\n');
    ws.terminate();
    process.exit(0);
  }
});
