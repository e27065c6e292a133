// Drives the official Gemini JavaScript SDK against a Live API endpoint (the fake server in
// tests) and prints what happened as one JSON object per line on stdout.
//   node live_check.mjs BASE_URL CREDENTIAL CHUNKS [PACED_MS] [RESUMPTION_HANDLE]
// Reads raw 16 kHz s16le audio from stdin when CHUNKS is "stdin" (the benchmark feeds parec).
import { GoogleGenAI, Modality, EndSensitivity } from '@google/genai';

const [baseUrl, credential, chunksArg, pacedArg, handleArg] = process.argv.slice(2);
const out = (o) => process.stdout.write(JSON.stringify(o) + '\n');
const ephemeral = credential.startsWith('auth_tokens/');
const ai = new GoogleGenAI({
  apiKey: credential,
  httpOptions: ephemeral ? { baseUrl, apiVersion: 'v1alpha' } : { baseUrl },
});

let closed;
const done = new Promise((resolve) => { closed = resolve; });
const session = await ai.live.connect({
  model: 'gemini-3.5-live-translate-preview',
  config: {
    responseModalities: [Modality.AUDIO],
    translationConfig: { targetLanguageCode: 'en' },
    speechConfig: { languageCode: 'en-US' },
    systemInstruction: 'The speaker is speaking Swedish. Translate their Swedish speech to English. Be brief.',
    realtimeInputConfig: {
      automaticActivityDetection: { endOfSpeechSensitivity: EndSensitivity.END_SENSITIVITY_LOW, silenceDurationMs: 800 },
    },
    inputAudioTranscription: {},
    outputAudioTranscription: {},
    sessionResumption: handleArg ? { handle: handleArg } : {},
    contextWindowCompression: { slidingWindow: {} },
  },
  callbacks: {
    onopen: () => out({ event: 'open' }),
    onmessage: (m) => {
      const sc = m.serverContent;
      if (m.setupComplete) out({ event: 'setupComplete' });
      if (sc?.outputTranscription?.text !== undefined) out({ event: 'text', text: sc.outputTranscription.text });
      for (const p of sc?.modelTurn?.parts ?? []) {
        if (p.inlineData) out({ event: 'speech', mimeType: p.inlineData.mimeType, bytes: Buffer.from(p.inlineData.data, 'base64').length });
      }
      if (sc?.turnComplete) out({ event: 'turnComplete' });
      if (m.goAway) out({ event: 'goAway', timeLeft: m.goAway.timeLeft });
      if (m.sessionResumptionUpdate) {
        const u = m.sessionResumptionUpdate;
        out({ event: 'resumption', newHandle: u.newHandle, resumable: u.resumable, lastConsumedClientMessageIndex: u.lastConsumedClientMessageIndex });
      }
    },
    onerror: (e) => out({ event: 'error', message: String(e?.message ?? e) }),
    onclose: (e) => { out({ event: 'close', code: e.code, reason: e.reason }); closed(); },
  },
});
out({ event: 'connected' });

const sendChunk = (buf) => session.sendRealtimeInput({ audio: { data: buf.toString('base64'), mimeType: 'audio/pcm;rate=16000' } });
if (chunksArg === 'stdin') {
  // The benchmark's microphone: parec on stdout, cut into the app's 2048-byte chunks.
  let pending = Buffer.alloc(0);
  process.stdin.on('data', (d) => {
    pending = Buffer.concat([pending, d]);
    while (pending.length >= 2048) {
      sendChunk(pending.subarray(0, 2048));
      pending = pending.subarray(2048);
    }
  });
  process.stdin.on('end', () => session.close());
} else {
  const chunks = Number(chunksArg);
  const paced = Number(pacedArg ?? 0);
  for (let i = 0; i < chunks; i++) {
    const buf = Buffer.alloc(2048);
    for (let j = 0; j < 1024; j++) buf.writeInt16LE(((j + i) % 64) * 100 - 3200, j * 2);
    sendChunk(buf);
    if (paced) await new Promise((r) => setTimeout(r, paced));
  }
  out({ event: 'sent', chunks });
}
await done;
process.exit(0);
