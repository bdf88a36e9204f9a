#!/usr/bin/env node
// Stand-in for the bundled per-engine bridge program, for tests and development on Linux. It runs as
//   cli.js <subcommand>        (kimi-run, grok-start, qvt, pi-run, opencode-run, antigravity-run)
// and writes what it was started with to standard output (its job's log): one line
//   cc-bridge <subcommand> started pid=<pid>
// then one JSON line {"argv": [...], "env": {...}, "secrets": <text of descriptor 3, or null>}. It then runs
// until SIGTERM and exits 0. Only Node's standard library is used.
'use strict';

const fs = require('node:fs');

// The secrets descriptor is a pipe whose write end is closed, so reading ends at its end.
function secrets() {
  try {
    return fs.readFileSync(3, 'utf8');
  } catch {
    return null;
  }
}

const subcommand = process.argv[2] || '-';
const report = { argv: process.argv, env: process.env, secrets: secrets() };
process.on('SIGTERM', () => process.exit(0));
process.stdout.write(`cc-bridge ${subcommand} started pid=${process.pid}\n${JSON.stringify(report)}\n`);
setInterval(() => {}, 1 << 30);
