#!/usr/bin/python3
"""BM_CohereMelCompute's work done with torchaudio (python3-torchaudio, see
setup-reference): MelSpectrogram with the Slaney scale and norm, the
symmetric 400-point Hann window centred in a 512-point FFT, hop 160, 128
bands from 0 to 8000 Hz, power 2, centred zero padding, on the same 560,000
samples. Prints milliseconds per run for the mel spectrogram alone and with
the front end's other stages (pre-emphasis, guarded logarithm, per-band
normalisation), on one thread and on torch's default thread count."""
import math
import time

import torch
import torchaudio


def samples(count):
    out = []
    state = 12345
    for i in range(count):
        state = (state * 1664525 + 1013904223) & 0xFFFFFFFF
        noise = state / 4294967296.0 - 0.5
        out.append(0.5 * math.sin(2.0 * math.pi * 440.0 * i / 16000.0) + 0.1 * noise)
    return torch.tensor(out, dtype=torch.float32)


def main():
    audio = samples(560000)
    mel = torchaudio.transforms.MelSpectrogram(
        sample_rate=16000, n_fft=512, win_length=400, hop_length=160, f_min=0.0, f_max=8000.0,
        n_mels=128, window_fn=torch.hann_window, wkwargs={"periodic": False}, power=2.0,
        center=True, pad_mode="constant", norm="slaney", mel_scale="slaney")

    def whole(x):
        y = torch.cat([x[:1], x[1:] - 0.97 * x[:-1]])
        features = torch.log(mel(y) + 2.0 ** -24)
        valid = x.shape[0] // 160
        part = features[:, :valid]
        mean = part.mean(dim=1, keepdim=True)
        sd = part.std(dim=1, keepdim=True)
        features[:, :valid] = (part - mean) / (sd + 1e-5)
        features[:, valid:] = 0
        return features

    for threads in (1, torch.get_num_threads()):
        torch.set_num_threads(threads)
        for name, run in (("MelSpectrogram", mel), ("with pre-emphasis, log and normalisation", whole)):
            with torch.no_grad():
                run(audio)
                runs = 20
                start = time.perf_counter()
                for _ in range(runs):
                    run(audio)
            print(f"torchaudio {name}, {threads} thread(s): {(time.perf_counter() - start) * 1000 / runs:.2f} ms per run")


if __name__ == "__main__":
    main()
