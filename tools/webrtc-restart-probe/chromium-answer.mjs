// node chromium-answer.mjs [--video] [--restart-setup ROLE] [--probe PATH] [--playwright DIR] [--chromium PATH]
//
// Puts a headless browser on the answering side of lumorra-webrtc-restart-probe: launches Chromium through
// playwright-core, opens about:blank, spawns the probe and relays its offers and candidates to an
// RTCPeerConnection in the page and the page's answers and candidates back. The page answers every offer,
// echoes every message of the "control" channel, counts decoded video frames and records its connection, ICE,
// DTLS, SCTP and channel states and any error. Prints the probe's result and the page's findings as one JSON
// value; exits with the probe's status. --restart-setup ROLE (an experiment) shows the page every offer after
// the first with "a=setup:ROLE" in place of the probe's "a=setup:actpass", to see which DTLS role lets the
// probe's fresh element complete its handshake.
//
// Nothing here is installed by the build: playwright-core comes from --playwright or LUMORRA_PLAYWRIGHT (the
// module's folder, e.g. <scratch>/node_modules/playwright-core), the probe from --probe or
// LUMORRA_RESTART_PROBE (default build/dev/tools/webrtc-restart-probe/lumorra-webrtc-restart-probe), the
// browser from --chromium (default /usr/bin/chromium).
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { createInterface } from 'node:readline';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const options = {
  video: false,
  probe: process.env.LUMORRA_RESTART_PROBE ??
    resolve(here, '../../build/dev/tools/webrtc-restart-probe/lumorra-webrtc-restart-probe'),
  playwright: process.env.LUMORRA_PLAYWRIGHT,
  chromium: '/usr/bin/chromium',
  'restart-setup': null,
};
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; ++i) {
  const name = argv[i];
  if (name === '--video') options.video = true;
  else if (['--probe', '--playwright', '--chromium', '--restart-setup'].includes(name) && i + 1 < argv.length) options[name.slice(2)] = argv[++i];
  else {
    console.error('usage: node chromium-answer.mjs [--video] [--restart-setup ROLE] [--probe PATH] [--playwright DIR] [--chromium PATH]');
    process.exit(2);
  }
}
if (!options.playwright) {
  console.error('chromium-answer: give the playwright-core folder with --playwright or LUMORRA_PLAYWRIGHT');
  process.exit(2);
}

const { chromium } = createRequire(import.meta.url)(resolve(options.playwright));

// Runs in the page. Every offer gets an answer; the states are kept per phase ("initial" until the second
// offer, "restart" after it).
function installAnswerer() {
  const pc = new RTCPeerConnection({});
  const found = {
    phase: 'initial', offers: 0, errors: [], connectionStates: {}, iceStates: {}, dtlsStates: {}, sctpStates: {},
    channels: [], tracks: [], framesDecoded: [], videoFramesPresented: 0, statsAtRestart: null,
  };
  const note = (what, value) => {
    (found[what][found.phase] ??= []).push(value);
    window.toNode({ log: `${what} ${value}` });
  };
  const error = (text) => {
    found.errors.push(`${found.phase}: ${text}`);
    window.toNode({ log: `error ${text}` });
  };
  pc.onicecandidate = (e) => {
    if (e.candidate && e.candidate.candidate)
      window.toNode({ candidate: e.candidate.candidate, sdpMid: e.candidate.sdpMid, sdpMLineIndex: e.candidate.sdpMLineIndex });
  };
  pc.onconnectionstatechange = () => note('connectionStates', pc.connectionState);
  pc.oniceconnectionstatechange = () => note('iceStates', pc.iceConnectionState);
  pc.onicecandidateerror = (e) => error(`candidate error ${e.errorCode} ${e.errorText}`);
  const watched = new Set();
  const watch = () => {
    const sctp = pc.sctp;
    if (sctp && !watched.has(sctp)) {
      watched.add(sctp);
      note('sctpStates', sctp.state);
      sctp.onstatechange = () => note('sctpStates', sctp.state);
    }
    const dtls = sctp?.transport ?? pc.getReceivers()[0]?.transport;
    if (dtls && !watched.has(dtls)) {
      watched.add(dtls);
      note('dtlsStates', `${dtls.state} (transport ${watched.size})`);
      dtls.onstatechange = () => note('dtlsStates', dtls.state);
      dtls.onerror = (e) => error(`dtls ${e.error?.message ?? e.message ?? 'error'}`);
    }
  };
  pc.ondatachannel = (e) => {
    const channel = e.channel;
    const entry = { label: channel.label, id: channel.id, phase: found.phase, states: [channel.readyState], messages: 0 };
    found.channels.push(entry);
    window.toNode({ log: `datachannel ${channel.label} id ${channel.id} ${channel.readyState}` });
    const state = () => {
      entry.states.push(channel.readyState);
      window.toNode({ log: `datachannel ${channel.label} id ${channel.id} ${channel.readyState}` });
    };
    channel.onopen = state;
    channel.onclosing = state;
    channel.onclose = state;
    channel.onerror = (ev) => error(`datachannel ${channel.label}: ${ev.error?.message ?? 'error'}`);
    channel.onmessage = (m) => {
      ++entry.messages;
      if (channel.label === 'control' && channel.readyState === 'open') channel.send(m.data);
    };
  };
  pc.ontrack = (e) => {
    found.tracks.push({ kind: e.track.kind, mid: e.transceiver.mid, phase: found.phase });
    window.toNode({ log: `track ${e.track.kind} mid ${e.transceiver.mid}` });
    if (e.track.kind !== 'video') return;
    const video = document.createElement('video');
    video.muted = true;
    video.autoplay = true;
    video.srcObject = new MediaStream([e.track]);
    document.body.appendChild(video);
    const count = () => {
      ++found.videoFramesPresented;
      video.requestVideoFrameCallback(count);
    };
    video.requestVideoFrameCallback(count);
    video.play().catch((err) => error(`play: ${err}`));
  };
  const stats = async () => {
    const report = await pc.getStats();
    const out = { transports: [], inboundVideo: [], dataChannels: [], selectedPair: null, candidatePairs: [] };
    const byId = new Map();
    report.forEach((s) => byId.set(s.id, s));
    report.forEach((s) => {
      if (s.type === 'transport') {
        out.transports.push({ id: s.id, dtlsState: s.dtlsState, iceState: s.iceState, dtlsRole: s.dtlsRole,
          selectedCandidatePairChanges: s.selectedCandidatePairChanges, bytesReceived: s.bytesReceived,
          srtpCipher: s.srtpCipher, localCertificateId: s.localCertificateId, remoteCertificateId: s.remoteCertificateId });
        const pair = byId.get(s.selectedCandidatePairId);
        if (pair) {
          const local = byId.get(pair.localCandidateId), remote = byId.get(pair.remoteCandidateId);
          out.selectedPair = `${local?.address}:${local?.port} -> ${remote?.address}:${remote?.port} (${remote?.candidateType}) ${pair.state}`;
        }
      } else if (s.type === 'candidate-pair') {
        const local = byId.get(s.localCandidateId), remote = byId.get(s.remoteCandidateId);
        out.candidatePairs.push(`${local?.address}:${local?.port} -> ${remote?.address}:${remote?.port} ${s.state}` +
          `${s.nominated ? ' nominated' : ''} requests ${s.requestsReceived}/${s.responsesSent} in, ${s.requestsSent}/${s.responsesReceived} out`);
      } else if (s.type === 'inbound-rtp' && s.kind === 'video') {
        out.inboundVideo.push({ ssrc: s.ssrc, framesDecoded: s.framesDecoded, framesReceived: s.framesReceived,
          packetsReceived: s.packetsReceived, codecId: s.codecId, decoderImplementation: s.decoderImplementation });
      } else if (s.type === 'data-channel') {
        out.dataChannels.push({ label: s.label, id: s.dataChannelIdentifier, state: s.state,
          messagesReceived: s.messagesReceived, messagesSent: s.messagesSent });
      }
    });
    return out;
  };
  const decoded = async () => {
    const s = await stats();
    return s.inboundVideo.reduce((sum, v) => sum + (v.framesDecoded ?? 0), 0);
  };
  window.answerOffer = async (sdp) => {
    ++found.offers;
    if (found.offers > 1) {
      found.statsAtRestart = await stats();
      found.statsAtRestart.videoFramesPresented = found.videoFramesPresented;
      found.phase = 'restart';
    }
    try {
      await pc.setRemoteDescription({ type: 'offer', sdp });
    } catch (e) {
      error(`setRemoteDescription: ${e}`);
      return { error: `setRemoteDescription: ${e}` };
    }
    watch();
    try {
      await pc.setLocalDescription(await pc.createAnswer());
    } catch (e) {
      error(`createAnswer/setLocalDescription: ${e}`);
      return { error: `answer: ${e}` };
    }
    watch();
    return { answer: pc.localDescription.sdp };
  };
  window.addCandidate = async (candidate) => {
    try {
      await pc.addIceCandidate(candidate);
    } catch (e) {
      error(`addIceCandidate: ${e}`);
    }
  };
  // Samples of the decoded-frame count, kept where it changed.
  setInterval(async () => {
    const frames = await decoded();
    const last = found.framesDecoded.at(-1);
    if (!last || last[1] !== frames || last[0] !== found.phase) found.framesDecoded.push([found.phase, frames, Date.now()]);
  }, 500);
  window.findings = async () => ({ ...found, framesDecoded: undefined, decodedTimeline: found.framesDecoded,
    statsAtEnd: { ...(await stats()), videoFramesPresented: found.videoFramesPresented } });
}

const browser = await chromium.launch({
  executablePath: options.chromium,
  headless: true,
  // Real addresses in the candidates (no mDNS names libnice cannot resolve), loopback included.
  args: ['--disable-features=WebRtcHideLocalIpsWithMdns', '--allow-loopback-in-peer-connection',
    '--autoplay-policy=no-user-gesture-required'],
});
const version = browser.version();
const page = await browser.newPage();
await page.goto('about:blank');

const probe = spawn(options.probe, options.video ? ['--video'] : [], { stdio: ['pipe', 'pipe', 'inherit'] });
const toProbe = (value) => probe.stdin.write(`${JSON.stringify(value)}\n`);

// The page's candidates wait while an answer is being made, so that the probe has the answer first.
let answering = false;
let heldCandidates = [];
await page.exposeFunction('toNode', (value) => {
  if (value.log !== undefined) console.log(`chromium: ${value.log}`);
  else if (answering) heldCandidates.push(value);
  else toProbe(value);
});
await page.evaluate(installAnswerer);

const descriptions = [];
let probeResult = null;
let findings = null;
const handle = async (line) => {
  let value;
  try {
    value = JSON.parse(line);
  } catch {
    console.log(`probe (not JSON): ${line}`);
    return;
  }
  if (value.log !== undefined) {
    console.log(`probe: ${value.log}`);
  } else if (value.offer !== undefined) {
    answering = true;
    let offer = value.offer;
    if (descriptions.length > 0 && options['restart-setup'])
      offer = offer.replaceAll('a=setup:actpass', `a=setup:${options['restart-setup']}`);
    const reply = await page.evaluate((sdp) => window.answerOffer(sdp), offer);
    descriptions.push({ offer: value.offer, reply });
    toProbe(reply);
    answering = false;
    for (const candidate of heldCandidates) toProbe(candidate);
    heldCandidates = [];
  } else if (value.candidate !== undefined) {
    await page.evaluate((c) => window.addCandidate(c), value);
  } else if (value.result !== undefined) {
    probeResult = value.result;
    findings = await page.evaluate(() => window.findings());
    probe.stdin.end();
  }
};
let chain = Promise.resolve();
createInterface({ input: probe.stdout }).on('line', (line) => {
  chain = chain.then(() => handle(line)).catch((e) => console.log(`relay error: ${e}`));
});

const limit = setTimeout(() => {
  console.log('chromium-answer: the probe did not finish within 150 s');
  probe.kill('SIGTERM');
}, 150_000);
const status = await new Promise((done) => probe.on('exit', (code, signal) => done(code ?? (signal ? 128 : 1))));
clearTimeout(limit);
await chain;
if (!findings) findings = await page.evaluate(() => window.findings()).catch(() => null);
await browser.close();
console.log(JSON.stringify({ chromium: version, probeStatus: status, probe: probeResult, page: findings, descriptions }, null, 1));
process.exit(status);
