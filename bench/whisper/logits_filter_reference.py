"""Time per decoding step of the logits filters' work in PyTorch, for
comparison with whisper_logits_filter_bench: the same 51,865 half-precision
logits, the timestamp grammar masks, log-softmax, log-sum-exp over the
timestamp ids and maximum over the others, and the language mask.

Install PyTorch with bench/whisper/setup-logits-filter-reference."""
import math
import timeit

import torch

V = 51865
TIME_BEGIN = 50364
END = 50257
NO_TIMESTAMPS = 50363
LANGUAGES = torch.arange(50259, 50259 + 99)

base = torch.tensor([10.0 * math.sin(i * 0.37) for i in range(V)], dtype=torch.float16)
non_language = torch.ones(V, dtype=torch.bool)
non_language[LANGUAGES] = False


def timestamp_step():
    logits = base.clone()
    logits[NO_TIMESTAMPS] = -math.inf
    # sampled [T+0, text, text, T+50]: text then a timestamp
    logits[:END] = -math.inf
    logits[TIME_BEGIN:50414] = -math.inf
    logprobs = torch.log_softmax(logits.float(), dim=-1)
    mass = torch.logsumexp(logprobs[TIME_BEGIN:].double(), dim=-1)
    best = logprobs[:TIME_BEGIN].max()
    if mass > best:
        logits[:TIME_BEGIN] = -math.inf
    return logits


def mass_test():
    logprobs = torch.log_softmax(base.float(), dim=-1)
    return bool(torch.logsumexp(logprobs[TIME_BEGIN:].double(), dim=-1) > logprobs[:TIME_BEGIN].max())


def language_step():
    logits = base.clone()
    logits[non_language] = -math.inf
    return logits


torch.set_num_threads(1)
for name, step in (("timestamp rules step", timestamp_step), ("timestamp mass test", mass_test),
                   ("language filter step", language_step)):
    runs = 2000
    seconds = min(timeit.repeat(step, number=runs, repeat=5)) / runs
    print(f"torch {name}: {seconds * 1e6:.1f} us per step")
