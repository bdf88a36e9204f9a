#pragma once

namespace lumorra::webrtc::testing {

// The script that makes a HeadlessChromium page the answering side of one connection: one RTCPeerConnection
// that answers every offer once its own candidates are gathered (so they travel in the answer), shows the
// video it receives and echoes every message on every channel. Evaluating it gives true. Its functions:
//   answerOffer(sdp) -> answer sdp        addCandidate({candidate, sdpMid, sdpMLineIndex})
//   channels()    each channel's label, options, state and messages received
//   state()       {connection, ice, errors}      videoStats()  decoded frames, NACKs, codecs of the video
//   remoteUfrag() the remote ufrag on the pair in use
//   relayToHost() from now on hand every message to toHost({channel, data: base64}) instead of echoing it
//   sendOn(label, base64) -> whether the bytes went out on that open channel
//   lastFrame()   the picture the video shows now as a PNG in base64, or null before the first
const char* chromiumAnswererPage();

}  // namespace lumorra::webrtc::testing
