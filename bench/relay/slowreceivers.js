// What receivers that never read cost tessory-relay: N desktops stop reading, their phones send them 8 MiB
// messages; prints the relay's peak resident memory and unsent bytes from its metrics, and how many were dropped.
// Usage: NODE_PATH=tests/node/node_modules node slowreceivers.js RELAY_URL METRICS_URL RECEIVERS [MESSAGES]
const WebSocket = require('ws');
const http = require('http');

const [relay, metricsUrl, receivers, messages = 6] = process.argv.slice(2);
const payload = JSON.stringify({ type: 'text', data: { text: 'x'.repeat(8 * 1024 * 1024) } });

function metrics() {
    return new Promise((resolve) => {
        http.get(metricsUrl, (response) => {
            let body = '';
            response.on('data', (chunk) => (body += chunk));
            response.on('end', () => resolve(body));
        }).on('error', () => resolve(''));
    });
}
function value(body, name) {
    const line = body.split('\n').find((l) => l.startsWith(name + ' '));
    return line ? Number(line.split(' ')[1]) : 0;
}
function open(query) {
    return new Promise((resolve) => {
        const socket = new WebSocket(`${relay}/ws/relay?${query}`, { maxPayload: 64 * 1024 * 1024 });
        socket.once('message', () => resolve(socket));
        socket.on('error', () => {});
    });
}

(async () => {
    const phones = [];
    for (let i = 0; i < Number(receivers); ++i) {
        const desktop = await open(`deviceId=slow-pc-${i}&deviceType=pc&sessionId=slow-pc-${i}`);
        desktop._socket.pause(); // never reads again
        phones.push(await open(`deviceId=slow-phone-${i}&deviceType=mobile&sessionId=slow-pc-${i}`));
    }
    let peakRss = 0;
    let peakBuffered = 0;
    const started = Date.now();
    const sample = setInterval(async () => {
        const body = await metrics();
        peakRss = Math.max(peakRss, value(body, 'process_resident_memory_bytes'));
        peakBuffered = Math.max(peakBuffered, value(body, 'tessory_relay_send_buffer_bytes'));
    }, 100);
    for (let m = 0; m < Number(messages); ++m)
        for (const [i, phone] of phones.entries())
            phone.send(JSON.stringify({ type: 'message', targetDeviceId: `slow-pc-${i}`, data: payload }));
    await new Promise((resolve) => setTimeout(resolve, 8000));
    clearInterval(sample);
    const body = await metrics();
    const dropped = ['backlog', 'budget'].map((r) => value(body, `tessory_relay_connections_closed_total{reason="${r}"}`));
    console.log(`${receivers} receivers: peak RSS ${(peakRss / 1e6).toFixed(0)} MB, peak unsent ` +
        `${(peakBuffered / 1e6).toFixed(0)} MB, after 8 s RSS ${(value(body, 'process_resident_memory_bytes') / 1e6).toFixed(0)} MB, ` +
        `unsent ${(value(body, 'tessory_relay_send_buffer_bytes') / 1e6).toFixed(0)} MB; dropped for backlog ${dropped[0]}, ` +
        `for the budget ${dropped[1]}`);
    process.exit(0);
})();
