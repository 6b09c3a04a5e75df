// The yardstick for tessory-relay's throughput: a one-file relay on Node's ws that forwards each "message" to
// the device named by targetDeviceId, with the sender's identity set, and nothing else (no sessions, no keys).
// Usage: NODE_PATH=tests/node/node_modules node forwarder.js; prints "listening on port N".
const { WebSocketServer } = require('ws');

const devices = new Map();
const server = new WebSocketServer({ host: '127.0.0.1', port: 0, maxPayload: 16 * 1024 * 1024 });
server.on('connection', (socket, request) => {
    const query = new URL(request.url, 'ws://relay').searchParams;
    const id = query.get('deviceId');
    const type = query.get('deviceType');
    if (!id || !type) {
        socket.close(1008, 'bad relay address');
        return;
    }
    devices.get(id)?.close(4000, 'replaced');
    devices.set(id, socket);
    socket.on('close', () => {
        if (devices.get(id) === socket)
            devices.delete(id);
    });
    socket.on('message', (data) => {
        let message;
        try {
            message = JSON.parse(data);
        } catch {
            return;
        }
        if (message.type !== 'message')
            return;
        const target = devices.get(message.targetDeviceId);
        if (!target)
            return;
        message.fromDeviceId = id;
        message.fromDeviceType = type;
        target.send(JSON.stringify(message));
    });
    socket.send(JSON.stringify({ type: 'connect_success', timestamp: Date.now(), data: { deviceId: id } }));
});
server.on('listening', () => console.log(`listening on port ${server.address().port}`));
