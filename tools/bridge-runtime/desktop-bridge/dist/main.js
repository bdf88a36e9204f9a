#!/usr/bin/env node
// Stand-in for the bundled bridge runtime, for tests and development on Linux. Its command lines are the
// ones the supervisor launch agents run:
//   main.js coordinator
//   main.js supervisor --engine <engine>
// Each process writes one start line to standard output (its job's log) and runs until SIGTERM, then
// exits 0. The coordinator also writes a line whenever the managed engines it reads change. A supervisor runs its engine's bridge as a child when the managed engines file
// ($LUMORRA_MANAGED_ENGINES_FILE) lists the engine, and keeps to the jobs' seat policy for it: a child
// that crashed (a signal or a non-zero status) is started again, one that exited 0 stays stopped; the
// supervisor writes a line with its decision before it acts on it.
// Only Node's standard library is used.
'use strict';

const { fork } = require('node:child_process');
const fs = require('node:fs');

const engines = ['claude', 'codex', 'cursor'];
const restartDelayMs = 200;

function fail(message) {
  process.stderr.write(`desktop-bridge: ${message}\n`);
  process.exit(64);
}

// The engines the managed engines file lists; none when it is missing or unreadable.
function managedEngines() {
  const file = process.env.LUMORRA_MANAGED_ENGINES_FILE;
  if (!file) return [];
  try {
    const parsed = JSON.parse(fs.readFileSync(file, 'utf8'));
    const names = Array.isArray(parsed && parsed.engines) ? parsed.engines : [];
    return [...new Set(names.filter((name) => typeof name === 'string'))].sort();
  } catch {
    return [];
  }
}

function startLine(role, fields) {
  const parts = [`desktop-bridge ${role} started`, `pid=${process.pid}`];
  for (const [key, value] of Object.entries(fields)) parts.push(`${key}=${value}`);
  process.stdout.write(parts.join(' ') + '\n');
}

function engineArgument(args) {
  if (args.length !== 2 || args[0] !== '--engine') fail('usage: main.js supervisor|engine --engine <engine>');
  if (!engines.includes(args[1])) fail(`unknown engine: ${args[1]}`);
  return args[1];
}

function exitOnTerm(cleanUp) {
  process.on('SIGTERM', () => (cleanUp ? cleanUp() : process.exit(0)));
}

// Each start line is written once the process is ready for SIGTERM.
// The coordinator follows the managed engines file, which may change after it started, and writes a
// line each time the set it reads changes.
function runCoordinator() {
  exitOnTerm();
  let engines = managedEngines().join(',') || '-';
  startLine('coordinator', { engines, distribution: process.env.LUMORRA_BRIDGE_DISTRIBUTION || '-' });
  // The file's contents are compared, not its status: a change that lands between the first read and the
  // first status taken would otherwise never be seen.
  setInterval(() => {
    const now = managedEngines().join(',') || '-';
    if (now === engines) return;
    engines = now;
    process.stdout.write(`desktop-bridge coordinator engines=${engines} changed\n`);
  }, 100);
}

// The engine's bridge itself: it only waits, and ends with its supervisor.
function runEngine(engine) {
  exitOnTerm();
  process.on('disconnect', () => process.exit(0));
  startLine('engine', { engine });
  setInterval(() => {}, 1 << 30);
}

function runSupervisor(engine) {
  const managed = managedEngines();
  let child = null;
  let stopping = false;

  const start = () => {
    child = fork(__filename, ['engine', '--engine', engine], { stdio: ['ignore', 'inherit', 'inherit', 'ipc'] });
    child.on('exit', (code, signal) => {
      child = null;
      if (stopping) {
        process.exit(0);
        return;
      }
      const how = signal !== null ? `signal=${signal}` : `status=${code}`;
      const restart = signal !== null || code !== 0;
      process.stdout.write(`desktop-bridge supervisor engine=${engine} child ${how} ${restart ? 'restarting' : 'left stopped'}\n`);
      if (restart) {
        setTimeout(() => {
          if (!stopping && child === null) start();
        }, restartDelayMs);
      }
    });
  };

  exitOnTerm(() => {
    stopping = true;
    if (child === null) process.exit(0);
    child.kill('SIGTERM');
  });
  startLine('supervisor', { engine, managed: managed.includes(engine) ? 'yes' : 'no' });
  if (managed.includes(engine)) start();
  setInterval(() => {}, 1 << 30);
}

const [command, ...rest] = process.argv.slice(2);
if (command === 'coordinator' && rest.length === 0) {
  runCoordinator();
} else if (command === 'supervisor') {
  runSupervisor(engineArgument(rest));
} else if (command === 'engine') {
  runEngine(engineArgument(rest));
} else {
  fail('usage: main.js coordinator | supervisor --engine <engine>');
}
