// The Hugging Face tokenizers library (Node binding) on the files the
// whisper_tokenizer_bench program leaves: encodes text.txt with
// tokenizer.json, checks the ids against ids.json and the decoded text
// against text.txt, and prints milliseconds per encode and decode.
//   node tokenizers_reference.js <setup folder> <bench folder>
'use strict';
const fs = require('fs');
const path = require('path');

async function main() {
  const [setupFolder, benchFolder] = process.argv.slice(2);
  if (!setupFolder || !benchFolder) {
    console.error('usage: node tokenizers_reference.js <setup folder> <bench folder>');
    process.exit(2);
  }
  const { Tokenizer } = require(path.resolve(setupFolder, 'node_modules', 'tokenizers'));
  const tokenizer = Tokenizer.fromFile(path.join(benchFolder, 'tokenizer.json'));
  const text = fs.readFileSync(path.join(benchFolder, 'text.txt'), 'utf8');
  const ours = JSON.parse(fs.readFileSync(path.join(benchFolder, 'ids.json'), 'utf8'));

  const encoding = await tokenizer.encode(text, null, { addSpecialTokens: false });
  const theirs = encoding.getIds();
  let firstDifference = -1;
  for (let i = 0; i < Math.max(theirs.length, ours.length); ++i) {
    if (theirs[i] !== ours[i]) { firstDifference = i; break; }
  }
  const decoded = await tokenizer.decode(theirs, false);

  const runs = 20;
  let start = process.hrtime.bigint();
  for (let i = 0; i < runs; ++i) await tokenizer.encode(text, null, { addSpecialTokens: false });
  const encodeMs = Number(process.hrtime.bigint() - start) / 1e6 / runs;
  start = process.hrtime.bigint();
  for (let i = 0; i < runs; ++i) await tokenizer.decode(theirs, false);
  const decodeMs = Number(process.hrtime.bigint() - start) / 1e6 / runs;

  console.log(`ids: ${theirs.length} (ours ${ours.length}), ` +
              (firstDifference < 0 ? 'identical' : `first difference at ${firstDifference}`));
  console.log(`decoded text: ${decoded === text ? 'identical' : 'different'}`);
  console.log(`encode: ${encodeMs.toFixed(3)} ms, decode: ${decodeMs.toFixed(3)} ms`);
  process.exit(firstDifference < 0 && decoded === text ? 0 : 1);
}

main().catch((error) => { console.error(error); process.exit(2); });
