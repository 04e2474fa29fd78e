// The same protocol as the server under test, on npm's ws: upgrade, then one "OK\r\n"
// text message per batch of received bytes that the messages have used up.
'use strict';
const { WebSocketServer } = require('ws');

const port = Number(process.argv[2]);
if (!(port > 0 && port < 65536)) {
  console.error('usage: node server.js PORT');
  process.exit(2);
}

// Bytes a masked client frame of n payload bytes takes on the wire.
function clientFrameSize(n) {
  return 2 + 4 + n + (n >= 126 ? (n > 65535 ? 8 : 2) : 0);
}

const wss = new WebSocketServer({
  host: '127.0.0.1',
  port,
  backlog: 1024,
  perMessageDeflate: false,
  clientTracking: false,
});

wss.on('connection', (ws, req) => {
  const socket = req.socket;
  let used = socket.bytesRead; // the upgrade request
  ws.on('message', (data) => {
    used += clientFrameSize(data.length);
    if (used >= socket.bytesRead) ws.send('OK\r\n');
  });
  ws.on('error', () => {});
});

wss.on('listening', () => console.log(`listening on 127.0.0.1:${port}`));
wss.on('error', (e) => {
  console.error(`ws peer: ${e.message}`);
  process.exit(1);
});
process.on('SIGTERM', () => process.exit(0));
process.on('SIGINT', () => process.exit(0));
