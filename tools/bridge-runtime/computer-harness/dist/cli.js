#!/usr/bin/env node
// Stand-in of the computer runtime: `cli.js start` serves the runtime's local endpoints on
// $LUMORRA_HARNESS_ROOT/control.sock until SIGTERM. /health names the release of the version it runs
// from (the SHA-256 of its manifest.json), /state the machine of the root's config.json, and
// /v2/runtime reports "idle" unless the root holds "stand-in-runtime.json", whose object replaces the
// "runtime" member (how a test makes it busy). Each request is appended as one JSON line to
// "stand-in-requests.log" in the root.
'use strict';

const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const root = process.env.LUMORRA_HARNESS_ROOT;
if (process.argv[2] !== 'start' || !root) {
  process.stderr.write('usage: LUMORRA_HARNESS_ROOT=<root> cli.js start\n');
  process.exit(64);
}
const socket = path.join(root, 'control.sock');
const release = crypto.createHash('sha256')
  .update(fs.readFileSync(path.join(__dirname, '..', '..', 'manifest.json'))).digest('hex');

function readObject(file) {
  try {
    const value = JSON.parse(fs.readFileSync(path.join(root, file), 'utf8'));
    return value && typeof value === 'object' && !Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}

function answer(request, body) {
  const url = new URL(request.url, 'http://localhost');
  switch (url.pathname) {
    case '/health':
      return [200, { ok: true, runtimeRelease: release }];
    case '/v2/runtime': {
      const runtime = readObject('stand-in-runtime.json') ||
        { state: 'idle', liveTurn: false, liveInteraction: false, liveJob: false };
      return [200, { ok: true, protocolVersion: 2, observation: 'connected', runtime }];
    }
    case '/state':
      return [200, { ok: true, machineId: (readObject('config.json') || {}).machineId || null }];
    case '/v2/notices':
      return [200, { ok: true, notices: [] }];
    case '/account-token':
      return request.method === 'POST' ? [200, { ok: true }] : [405, { ok: false }];
    default:
      return [404, { ok: false }];
  }
}

const server = http.createServer((request, response) => {
  const chunks = [];
  request.on('data', (chunk) => chunks.push(chunk));
  request.on('end', () => {
    const body = Buffer.concat(chunks).toString('utf8');
    fs.appendFileSync(path.join(root, 'stand-in-requests.log'),
      JSON.stringify({ method: request.method, target: request.url, body }) + '\n');
    const [status, object] = answer(request, body);
    const text = JSON.stringify(object);
    response.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
    response.end(text);
  });
});

fs.rmSync(socket, { force: true });
server.listen(socket, () => process.stdout.write(`computer runtime stand-in on ${socket}\n`));
process.on('SIGTERM', () => server.close(() => {
  fs.rmSync(socket, { force: true });
  process.exit(0);
}));
