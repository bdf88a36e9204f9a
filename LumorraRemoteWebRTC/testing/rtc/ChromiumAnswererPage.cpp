/*
 * Supplies the JavaScript that turns a page into the answering peer of a WebRTC connection. The
 * script creates one RTCPeerConnection and hangs functions on window, which later evaluations
 * call: answerOffer comes first, then addCandidate for candidates that arrive on their own, then
 * the queries for state, statistics and the last frame. Incoming data channels echo what they
 * receive until relayToHost turns on relaying, after which messages go out through toHost and
 * sendOn writes the replies. All functions share the connection, the channel tables and the error
 * list held in the closure.
 */
#include "LumorraRemoteWebRTC/testing/rtc/ChromiumAnswererPage.h"

namespace lumorra::webrtc::testing {

// The returned text is a string literal, so it lives as long as the program and the caller must
// not free it. Evaluating the script gives true, a sign that it ran to its end. Evaluating it
// again in the same page makes a second connection and replaces the window functions, so the first
// one can no longer be reached through them. The toHost binding must exist before relaying is
// turned on.
const char* chromiumAnswererPage() {
    // Two steps in the script are easy to break. toBase64 spreads at most 0x8000 bytes into one
    // call, because an engine limits the number of arguments: 70000 bytes go as 32768, 32768 and
    // 4464. answerOffer returns localDescription only after gathering, so the SDP carries the
    // candidates itself; after 10 seconds it returns with those found so far.
    return R"js(
(() => {
  const pc = new RTCPeerConnection({});
  const channels = {};
  const open = {};
  const errors = [];
  let relaying = false;
  const toBase64 = (buffer) => {
    const bytes = new Uint8Array(buffer);
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  };
  pc.ondatachannel = (e) => {
    const c = e.channel;
    c.binaryType = 'arraybuffer';
    open[c.label] = c;
    const entry = { label: c.label, ordered: c.ordered, maxRetransmits: c.maxRetransmits,
      maxPacketLifeTime: c.maxPacketLifeTime, negotiated: c.negotiated, protocol: c.protocol,
      state: c.readyState, received: 0 };
    channels[c.label] = entry;
    c.onopen = () => { entry.state = c.readyState; };
    c.onclose = () => { entry.state = c.readyState; };
    c.onmessage = (m) => {
      ++entry.received;
      if (relaying) {
        const bytes = typeof m.data === 'string' ? new TextEncoder().encode(m.data) : m.data;
        toHost(JSON.stringify({ channel: c.label, data: toBase64(bytes) }));
      } else if (c.readyState === 'open') {
        c.send(m.data);
      }
    };
  };
  let video = null;
  pc.ontrack = (e) => {
    if (e.track.kind !== 'video') return;
    video = document.createElement('video');
    video.muted = true;
    video.autoplay = true;
    video.srcObject = new MediaStream([e.track]);
    document.body.appendChild(video);
    video.play().catch((err) => errors.push(`play: ${err}`));
  };
  const gathered = () => new Promise((done) => {
    if (pc.iceGatheringState === 'complete') return done();
    pc.addEventListener('icegatheringstatechange', () => { if (pc.iceGatheringState === 'complete') done(); });
    setTimeout(done, 10000);
  });
  window.answerOffer = async (sdp) => {
    await pc.setRemoteDescription({ type: 'offer', sdp });
    await pc.setLocalDescription(await pc.createAnswer());
    await gathered();
    return pc.localDescription.sdp;
  };
  window.addCandidate = (c) => pc.addIceCandidate(c).catch((err) => errors.push(`candidate: ${err}`));
  window.channels = () => Object.values(channels);
  // The ufrag of the remote candidate on the pair the transport uses now.
  window.remoteUfrag = async () => {
    const report = await pc.getStats();
    let ufrag = '';
    report.forEach((s) => {
      if (s.type !== 'transport' || !s.selectedCandidatePairId) return;
      const pair = report.get(s.selectedCandidatePairId);
      const remote = pair && report.get(pair.remoteCandidateId);
      if (remote && pair.state === 'succeeded') ufrag = remote.usernameFragment ?? '';
    });
    return ufrag;
  };
  window.state = () => ({ connection: pc.connectionState, ice: pc.iceConnectionState, errors });
  window.videoStats = async () => {
    const report = await pc.getStats();
    const out = { framesDecoded: 0, keyFramesDecoded: 0, nackCount: 0, pliCount: 0, packetsLost: 0, codecs: [] };
    report.forEach((s) => {
      if (s.type !== 'inbound-rtp' || s.kind !== 'video') return;
      for (const name of ['framesDecoded', 'keyFramesDecoded', 'nackCount', 'pliCount', 'packetsLost'])
        out[name] += s[name] ?? 0;
      const codec = report.get(s.codecId);
      if (codec) out.codecs.push(`${codec.mimeType} ${codec.sdpFmtpLine ?? ''}`);
    });
    return out;
  };
  window.relayToHost = () => { relaying = true; return true; };
  window.sendOn = (label, base64) => {
    const c = open[label];
    if (!c || c.readyState !== 'open') return false;
    c.send(Uint8Array.from(atob(base64), (ch) => ch.charCodeAt(0)));
    return true;
  };
  window.lastFrame = () => {
    if (!video || video.videoWidth === 0) return null;
    const canvas = document.createElement('canvas');
    canvas.width = video.videoWidth;
    canvas.height = video.videoHeight;
    canvas.getContext('2d').drawImage(video, 0, 0);
    return canvas.toDataURL('image/png').replace(/^data:image\/png;base64,/, '');
  };
  return true;
})()
)js";
}

}  // namespace lumorra::webrtc::testing
