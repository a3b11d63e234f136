#!/usr/bin/env python3
"""The VBx iterations of BM_VBxRefine written with NumPy (python3-numpy), the
form in which VBx is published: 10,000 x 128 unit features, 20 warm-start
clusters, Fa 0.07, Fb 0.8, identity psi, 20 iterations. Prints milliseconds
per run so the ratio to the C++ benchmark can be recorded."""
import time

import numpy as np


def vbx(X, gamma, Phi, Fa=0.07, Fb=0.8, max_iters=20, init_smoothing=7.0):
    D = X.shape[1]
    gamma = np.exp(init_smoothing * gamma - (init_smoothing * gamma).max(axis=1, keepdims=True))
    gamma /= gamma.sum(axis=1, keepdims=True)
    pi = np.full(gamma.shape[1], 1.0 / gamma.shape[1])
    G = -0.5 * (np.sum(X ** 2, axis=1) + D * np.log(2 * np.pi))
    V = np.sqrt(Phi)
    rho = X * V
    elbos = []
    for _ in range(max_iters):
        N = gamma.sum(axis=0)
        invL = 1.0 / (1 + Fa / Fb * N[:, None] * Phi)
        alpha = Fa / Fb * invL * gamma.T.dot(rho)
        log_p = Fa * (rho.dot(alpha.T) - 0.5 * (invL + alpha ** 2).dot(Phi) + G[:, None])
        lpi = np.log(np.maximum(pi, 1e-8))
        z = log_p + lpi
        m = z.max(axis=1, keepdims=True)
        e = np.exp(z - m)
        Z = e.sum(axis=1, keepdims=True)
        gamma = e / Z
        pi = gamma.sum(axis=0)
        pi /= pi.sum()
        elbos.append(float(np.sum(m + np.log(Z)) + Fb * 0.5 * np.sum(np.log(invL) - invL - alpha ** 2 + 1)))
    return gamma, pi, elbos


def main():
    rng = np.random.default_rng(42)
    X = rng.standard_normal((10000, 128))
    X /= np.linalg.norm(X, axis=1, keepdims=True)
    gamma = np.zeros((10000, 20))
    gamma[np.arange(10000), np.arange(10000) % 20] = 1.0
    Phi = np.ones(128)
    runs = 5
    start = time.perf_counter()
    for _ in range(runs):
        vbx(X, gamma, Phi)
    print(f"vbx_reference: {(time.perf_counter() - start) * 1000 / runs:.1f} ms per run")


if __name__ == "__main__":
    main()
