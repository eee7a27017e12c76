#!/usr/bin/env python3
"""BD-rate of a test curve against an anchor curve.

Each curve is a list of (kbit/s, Y-PSNR) points. log10(rate) is interpolated
as a function of PSNR by monotone piecewise cubic Hermite interpolation and
integrated over the PSNR range both curves cover; the result is the average
rate difference in percent (negative: the test needs fewer bits).

  bd_rate.py ANCHOR TEST   with each argument "r1:p1,r2:p2,..."
"""
import math
import sys


def pchip_slopes(x, y):
    n = len(x)
    h = [x[i + 1] - x[i] for i in range(n - 1)]
    d = [(y[i + 1] - y[i]) / h[i] for i in range(n - 1)]
    if n == 2:
        return [d[0], d[0]]
    m = [0.0] * n
    for i in range(1, n - 1):
        if d[i - 1] * d[i] <= 0:
            m[i] = 0.0
        else:
            w1 = 2 * h[i] + h[i - 1]
            w2 = h[i] + 2 * h[i - 1]
            m[i] = (w1 + w2) / (w1 / d[i - 1] + w2 / d[i])

    def end(h0, h1, d0, d1):
        s = ((2 * h0 + h1) * d0 - h0 * d1) / (h0 + h1)
        if s * d0 <= 0:
            return 0.0
        if d0 * d1 <= 0 and abs(s) > abs(3 * d0):
            return 3 * d0
        return s

    m[0] = end(h[0], h[1], d[0], d[1])
    m[-1] = end(h[-1], h[-2], d[-1], d[-2])
    return m


def pchip_integral(x, y, lo, hi):
    """Integral of the interpolant over [lo, hi], inside [x[0], x[-1]]."""
    m = pchip_slopes(x, y)
    total = 0.0
    for i in range(len(x) - 1):
        a, b = max(lo, x[i]), min(hi, x[i + 1])
        if a >= b:
            continue
        hseg = x[i + 1] - x[i]
        # Simpson on the cubic is exact.
        def f(t):
            s = (t - x[i]) / hseg
            h00 = 2 * s**3 - 3 * s**2 + 1
            h10 = s**3 - 2 * s**2 + s
            h01 = -2 * s**3 + 3 * s**2
            h11 = s**3 - s**2
            return h00 * y[i] + h10 * hseg * m[i] + h01 * y[i + 1] + h11 * hseg * m[i + 1]
        total += (b - a) / 6 * (f(a) + 4 * f((a + b) / 2) + f(b))
    return total


def curve(arg):
    pts = sorted((float(p), math.log10(float(r))) for r, p in (q.split(":") for q in arg.split(",")))
    return [p for p, _ in pts], [r for _, r in pts]


def bd_rate(anchor, test):
    xa, ya = curve(anchor)
    xt, yt = curve(test)
    lo, hi = max(xa[0], xt[0]), min(xa[-1], xt[-1])
    if hi <= lo:
        return float("nan")
    diff = (pchip_integral(xt, yt, lo, hi) - pchip_integral(xa, ya, lo, hi)) / (hi - lo)
    return (10**diff - 1) * 100


if __name__ == "__main__":
    print("%.2f" % bd_rate(sys.argv[1], sys.argv[2]))
