#!/usr/bin/python3
"""Draws the brand shapes with cairo from the numbers of their description alone, as an
independent second drawing of what the product paints with QPainter.

usage: brand_cairo.py OUT.png WIDTH HEIGHT SHAPE [ARGS...]
  bang X Y W H                  the mark fitted into the rectangle, lime at 0.69
  underline W                   the double underline W wide, at the origin
  paper                         the notebook paper over the whole image
  wordmark S LETTERS.json       the wordmark at font size S; the letters' outline comes from the
                                product (a font cannot be drawn alike by two engines), with its
                                advance and line height; the layout is computed here
Every image starts as the window background (11, 11, 14)."""
import json
import math
import sys

import cairo

BACKGROUND = (11 / 255, 11 / 255, 14 / 255)
TEXT = (244 / 255, 241 / 255, 234 / 255)
LIME = (232 / 255, 255 / 255, 58 / 255)
LEAF = (91 / 255, 227 / 255, 58 / 255)
PINK = (255 / 255, 45 / 255, 138 / 255)

BAR = [(402, 280), [((402, 133), (622, 133), (622, 280)), ((624, 390), (588, 500), (568, 604)),
                    ((568, 679), (456, 679), (456, 604)), ((436, 500), (400, 390), (402, 280))]]
DOT_ROWS = [
    ((601.7, 865.2), (603.0, 835.6), (605.8, 851.6)), ((577.3, 903.8), (597.7, 878.9), (588.7, 895.5)),
    ((533.3, 915.3), (565.8, 912.2), (547.4, 914.6)), ((492.4, 908.0), (519.2, 916.0), (504.9, 912.3)),
    ((458.2, 889.4), (479.9, 903.6), (468.6, 897.2)), ((430.0, 861.5), (447.8, 881.7), (437.6, 872.7)),
    ((412.6, 822.0), (422.3, 850.3), (413.6, 835.6)), ((424.0, 779.6), (411.6, 808.4), (417.2, 791.9)),
    ((453.3, 748.4), (430.8, 767.4), (442.2, 757.0)), ((490.5, 727.9), (464.4, 739.8), (477.3, 731.0)),
    ((533.0, 730.1), (503.8, 724.9), (520.0, 726.2)), ((568.5, 751.1), (546.0, 734.0), (558.7, 742.2)),
    ((591.8, 783.6), (578.3, 760.1), (586.4, 771.7)), ((601.4, 822.0), (597.3, 795.4), (599.7, 808.4)),
]
DOT = [(601.4, 822.0), [(c1, c2, end) for (end, c1, c2) in DOT_ROWS]]


def turn(p):
    # translate (512, 522), rotate 30 degrees (clockwise on screen, y down), scale 0.71,
    # translate (-512, -540): in that order.
    x, y = p[0] + 512, p[1] + 522
    a = math.pi / 6
    x, y = x * math.cos(a) - y * math.sin(a), x * math.sin(a) + y * math.cos(a)
    x, y = x * 0.71, y * 0.71
    return (x - 512, y - 540)


def cubic_extrema(p0, p1, p2, p3):
    """Points of the curve at t = 0, 1 and where either coordinate has a turning point."""
    ts = [0.0, 1.0]
    for i in (0, 1):
        a = -p0[i] + 3 * p1[i] - 3 * p2[i] + p3[i]
        b = 2 * (p0[i] - 2 * p1[i] + p2[i])
        c = p1[i] - p0[i]
        if abs(a) < 1e-12:
            if abs(b) > 1e-12:
                ts.append(-c / b)
        else:
            d = b * b - 4 * a * c
            if d >= 0:
                ts += [(-b + math.sqrt(d)) / (2 * a), (-b - math.sqrt(d)) / (2 * a)]
    pts = []
    for t in ts:
        if 0 <= t <= 1:
            u = 1 - t
            pts.append(tuple(u ** 3 * p0[i] + 3 * u * u * t * p1[i] + 3 * u * t * t * p2[i] + t ** 3 * p3[i]
                             for i in (0, 1)))
    return pts


def bang_path(ctx, x, y, w, h):
    subpaths = []
    for start, curves in (BAR, DOT):
        subpaths.append((turn(start), [tuple(turn(p) for p in c) for c in curves]))
    pts = []
    for start, curves in subpaths:
        p0 = start
        for c1, c2, end in curves:
            pts += cubic_extrema(p0, c1, c2, end)
            p0 = end
    minx, maxx = min(p[0] for p in pts), max(p[0] for p in pts)
    miny, maxy = min(p[1] for p in pts), max(p[1] for p in pts)
    bw, bh = maxx - minx, maxy - miny
    k = min(h / bh, w / bw)
    tx = x + (w - bw * k) / 2 - minx * k
    ty = y + (h - bh * k) / 2 - miny * k
    f = lambda p: (p[0] * k + tx, p[1] * k + ty)
    for start, curves in subpaths:
        ctx.move_to(*f(start))
        for c1, c2, end in curves:
            ctx.curve_to(*f(c1), *f(c2), *f(end))
        ctx.close_path()


def underline(ctx, u, ox=0.0, oy=0.0):
    k = u / 300
    for (start, c1, c2, end), colour, width in (
            (((6, 20), (70, 8), (160, 4), (294, 10)), LEAF, 0.016 * u),
            (((22, 25), (102, 18), (182, 16), (272, 20)), LIME, 0.012 * u)):
        ctx.new_path()
        ctx.move_to(ox + start[0] * k, oy + start[1] * k)
        ctx.curve_to(ox + c1[0] * k, oy + c1[1] * k, ox + c2[0] * k, oy + c2[1] * k, ox + end[0] * k, oy + end[1] * k)
        ctx.set_source_rgba(*colour, 0.69)
        ctx.set_line_width(width)
        ctx.set_line_cap(cairo.LINE_CAP_ROUND)
        ctx.set_line_join(cairo.LINE_JOIN_ROUND)
        ctx.stroke()


def main():
    out, width, height, shape = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    args = sys.argv[5:]
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, width, height)
    ctx = cairo.Context(surface)
    ctx.set_source_rgb(*BACKGROUND)
    ctx.paint()
    if shape == "bang":
        bang_path(ctx, *map(float, args))
        ctx.set_source_rgba(*LIME, 0.69)
        ctx.fill()
    elif shape == "underline":
        underline(ctx, float(args[0]))
    elif shape == "paper":
        y = 24
        while y < height:
            ctx.move_to(0, y)
            ctx.line_to(width, y)
            y += 28
        ctx.set_source_rgba(*TEXT, 0.08)
        ctx.set_line_width(1)
        ctx.stroke()
        ctx.move_to(36, 0)
        ctx.line_to(36, height)
        ctx.set_source_rgba(*PINK, 0.35)
        ctx.set_line_width(1.5)
        ctx.stroke()
    elif shape == "wordmark":
        s = float(args[0])
        with open(args[1]) as f:
            letters = json.load(f)
        advance, line = letters["advance"], letters["lineHeight"]
        bang_w, bang_h = 0.542 * s, 0.73 * s
        row_w, row_h = advance + 0.05 * s + bang_w, max(line, bang_h)
        for element in letters["elements"]:
            kind, pts = element[0], element[1:]
            if kind == "M":
                ctx.move_to(*pts)
            elif kind == "L":
                ctx.line_to(*pts)
            elif kind == "C":
                ctx.curve_to(*pts)
        ctx.set_fill_rule(cairo.FILL_RULE_WINDING if letters["winding"] else cairo.FILL_RULE_EVEN_ODD)
        ctx.set_source_rgb(*TEXT)
        ctx.fill()
        bang_path(ctx, advance + 0.05 * s, row_h - bang_h, bang_w, bang_h)
        ctx.set_source_rgba(*LIME, 0.69)
        ctx.fill()
        u = 0.58 * row_w
        underline(ctx, u, row_w - u, row_h - u / 10 + 0.1 * s)
    else:
        sys.exit("unknown shape " + shape)
    surface.write_to_png(out)


main()
