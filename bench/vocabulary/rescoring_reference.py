#!/usr/bin/env python3
"""The word-by-term similarity table of BM_SimilarityTable computed with
Debian's python3-levenshtein (run with /usr/bin/python3): the same 1,500
transcript words and 10, 100 and 1,000 terms from the same generator, and the
same measure, 1 - distance / longer length. Prints milliseconds per table so
that the ratio to the C++ benchmark can be recorded."""
import time

import Levenshtein

SYLLABLES = ["ka", "lo", "mi", "ne", "ru", "ta", "vo", "zi", "pe", "sa", "dor", "fin"]


class Syllables:
    def __init__(self):
        self.state = 7

    def next(self):
        self.state = (self.state * 1103515245 + 12345) % 2147483648
        return self.state >> 16

    def word(self, most):
        count = 1 + self.next() % most
        return "".join(SYLLABLES[self.next() % 12] for _ in range(count))


def transcript():
    generator = Syllables()
    return [generator.word(3) for _ in range(1500)]


def term_texts(count):
    generator = Syllables()
    for _ in range(5000):
        generator.word(3)
    return [generator.word(4) for _ in range(count)]


def similarity(a, b):
    longer = max(len(a), len(b))
    return 1.0 if longer == 0 else 1.0 - Levenshtein.distance(a, b) / longer


def main():
    words = transcript()
    for count in (10, 100, 1000):
        terms = term_texts(count)
        start = time.perf_counter()
        total = sum(similarity(w, t) for w in words for t in terms)
        elapsed = (time.perf_counter() - start) * 1000
        print(f"similarity table {len(words)} x {count}: {elapsed:.1f} ms (sum {total:.3f})")


if __name__ == "__main__":
    main()
