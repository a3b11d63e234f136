// Runs a voice-activity network (ONNX) with ONNX Runtime over a signal, the
// reference the model runtime's interpreter is checked and timed against.
//
//   node onnxruntime_reference.js RUNTIME_DIR MODEL.onnx SAMPLES.f32 OUTPUT.f32 [REPEAT]
//
// RUNTIME_DIR holds node_modules/onnxruntime-node. SAMPLES.f32 is 16 kHz mono
// audio as little-endian 32-bit floats. The signal is scored in consecutive
// windows of 512 new samples, each preceded by the last 64 samples of the
// window before (zeros for the first) and continuing the state [2, 1, 128]
// the window before returned (zeros for the first), with "sr" = 16000.
// OUTPUT.f32 receives, per window, the probability and the 256 state values
// the window returned. One thread. Prints {"windows": n, "seconds": s} where s
// is the time of the scoring loop (REPEAT times over the signal) alone.
'use strict';
const fs = require('fs');
const path = require('path');

const HOP = 512;
const CONTEXT = 64;
const STATE = 2 * 128;

async function main() {
  const [runtimeDir, modelPath, samplesPath, outputPath, repeatText] = process.argv.slice(2);
  if (!outputPath) {
    process.stderr.write('usage: onnxruntime_reference.js RUNTIME_DIR MODEL.onnx SAMPLES.f32 OUTPUT.f32 [REPEAT]\n');
    process.exit(2);
  }
  const ort = require(path.join(path.resolve(runtimeDir), 'node_modules', 'onnxruntime-node'));
  const repeat = Math.max(1, parseInt(repeatText || '1', 10));
  const bytes = fs.readFileSync(samplesPath);
  const samples = new Float32Array(bytes.buffer, bytes.byteOffset, Math.floor(bytes.length / 4));
  const windows = Math.floor(samples.length / HOP);
  const session = await ort.InferenceSession.create(modelPath, {
    intraOpNumThreads: 1,
    interOpNumThreads: 1,
    executionMode: 'sequential',
    logSeverityLevel: 3,
  });
  const sr = new ort.Tensor('int64', BigInt64Array.from([16000n]), []);
  const results = new Float32Array(windows * (1 + STATE));
  const start = process.hrtime.bigint();
  for (let pass = 0; pass < repeat; ++pass) {
    let state = new Float32Array(STATE);
    const input = new Float32Array(CONTEXT + HOP);
    for (let w = 0; w < windows; ++w) {
      // The context is the end of the previous window's input.
      input.copyWithin(0, HOP, HOP + CONTEXT);
      if (w === 0) input.fill(0, 0, CONTEXT);
      input.set(samples.subarray(w * HOP, (w + 1) * HOP), CONTEXT);
      const feeds = {
        input: new ort.Tensor('float32', input.slice(), [1, CONTEXT + HOP]),
        state: new ort.Tensor('float32', state, [2, 1, 128]),
        sr,
      };
      const out = await session.run(feeds);
      state = out.stateN.data.slice();
      if (pass === 0) {
        results[w * (1 + STATE)] = out.output.data[0];
        results.set(state, w * (1 + STATE) + 1);
      }
    }
  }
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  fs.writeFileSync(outputPath, Buffer.from(results.buffer));
  process.stdout.write(JSON.stringify({ windows, seconds }) + '\n');
}

main().catch((error) => {
  process.stderr.write(`onnxruntime_reference: ${error.message}\n`);
  process.exit(1);
});
