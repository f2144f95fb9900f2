#!/usr/bin/python3
"""Reference drawings of lesson ink, made with cairo from the documented drawing rules alone.

Usage: ink_reference.py cases.json out_folder
Each case is drawn over an opaque background at `scale` device pixels per point and written as
<name>.png. Geometry is worked out here in device pixels (no cairo transform), so widths, dash
lengths and the grain tile are placed exactly as the rules say.
"""
import json
import math
import sys

import cairo

ROLE_HEX = {"lightDirection": "#F0E442", "pose": "#56B4E9", "composition": "#009E73", "mistake": "#D55E00",
            "emphasis": "#CC79A7", "neutral": "#000000", "technical": "#0072B2"}
HEXDIGITS = set("0123456789abcdefABCDEF")

# pen id -> (multiply, opacity factor, grain strength)
PEN_LOOK = {"pk.pen": (False, 1.0, 0.0), "pk.pencil": (False, 0.6, 0.55), "pk.marker": (True, 1.0, 0.0),
            "pk.monoline": (False, 1.0, 0.0), "pk.fountainPen": (False, 1.0, 0.0),
            "pk.watercolor": (True, 0.5, 0.3), "pk.crayon": (False, 1.0, 0.6)}
EVEN_WIDTH = {"pk.marker": 1.0, "pk.monoline": 1.0, "pk.watercolor": 1.5}


def rgb_of(text):
    v = int(text[1:], 16)
    return ((v >> 16) & 255) / 255, ((v >> 8) & 255) / 255, (v & 255) / 255


def vector_colour(stroke):
    hex_ = stroke.get("colorHex")
    if hex_ is not None and len(hex_) == 7 and hex_[0] == "#" and all(c in HEXDIGITS for c in hex_[1:]):
        return rgb_of(hex_)
    return rgb_of(ROLE_HEX[stroke["role"]])


def overlay_colour(hex_):
    if hex_ is None:
        return 0, 0, 0
    digits = hex_[1:] if hex_.startswith("#") else hex_
    if len(digits) != 6 or not all(c in HEXDIGITS for c in digits):
        return 0, 0, 0
    return rgb_of("#" + digits)


def round_half_away(v):
    return math.floor(v + 0.5) if v >= 0 else -math.floor(-v + 0.5)


def placed(p, rect):
    return rect[0] + p["x"] * rect[2], rect[1] + p["y"] * rect[3]


def pen_widths(pen, pts, pl, w):
    n = len(pts)
    along = [0.0] * n
    for i in range(1, n):
        along[i] = along[i - 1] + math.hypot(pl[i][0] - pl[i - 1][0], pl[i][1] - pl[i - 1][1])
    total = along[-1] if n else 0
    out = []
    for i, p in enumerate(pts):
        pr = p["p"]
        if pen == "pk.pen":
            f = 0.4 + 0.8 * pr
        elif pen == "pk.pencil":
            f = 0.6 + 0.4 * pr
            if p.get("alt") is not None:
                alt = min(max(p["alt"], 0), math.pi / 2)
                f *= 1 + 1.5 * (1 - alt / (math.pi / 2))
        elif pen == "pk.fountainPen":
            j, k = (i - 1, i) if i > 0 else (0, min(1, n - 1))
            direction = math.atan2(pl[k][1] - pl[j][1], pl[k][0] - pl[j][0])
            nib = p["az"] if p.get("az") is not None else math.pi / 4
            f = (0.4 + 0.8 * pr) * (0.25 + 0.75 * abs(math.sin(direction - nib)))
        elif pen == "pk.crayon":
            f = 0.7 + 0.6 * pr
        else:
            f = EVEN_WIDTH[pen]
        if pen in ("pk.pen", "pk.fountainPen", "pk.pencil"):
            reach = 2 * w
            end = min(1.0, along[i] / reach, (total - along[i]) / reach)
            f *= 0.25 + 0.75 * max(0.0, end)
        out.append(w * f)
    return out


def grain_pattern(strength, origin):
    stride = cairo.ImageSurface.format_stride_for_width(cairo.FORMAT_ARGB32, 64)
    data = bytearray(stride * 64)
    for y in range(64):
        for x in range(64):
            h = (x * 374761393 + y * 668265263) & 0xFFFFFFFF
            h = ((h ^ (h >> 13)) * 1274126177) & 0xFFFFFFFF
            h ^= h >> 16
            a = 255 - round_half_away(strength * (h & 255))
            data[y * stride + x * 4 + 3] = a  # premultiplied black: only alpha
    tile = cairo.ImageSurface.create_for_data(data, cairo.FORMAT_ARGB32, 64, 64, stride)
    pattern = cairo.SurfacePattern(tile)
    pattern.set_extend(cairo.EXTEND_REPEAT)
    pattern.set_filter(cairo.FILTER_NEAREST)
    pattern.set_matrix(cairo.Matrix(x0=-origin[0], y0=-origin[1]))
    return pattern, data


def draw_pen(cr, stroke, rect, s, points):
    pen = stroke["penID"]
    multiply, alpha_factor, grain = PEN_LOOK[pen]
    w = rect[2] * min(stroke["width"], 0.25)
    r, g, b = vector_colour(stroke)
    alpha = min(max(stroke["opacity"], 0), 1) * alpha_factor
    pl = [placed(p, rect) for p in points]
    widths = pen_widths(pen, points, pl, w)
    dev = [(x * s, y * s) for x, y in pl]
    cr.push_group()
    cr.set_source_rgb(r, g, b)
    if pen in EVEN_WIDTH:
        # Even width: cairo's own stroker with round caps and joins.
        cr.set_line_width(widths[0] * s)
        cr.set_line_cap(cairo.LINE_CAP_ROUND)
        cr.set_line_join(cairo.LINE_JOIN_ROUND)
        cr.move_to(*dev[0])
        for p in dev[1:]:
            cr.line_to(*p)
        if len(dev) == 1:
            cr.line_to(*dev[0])
        cr.stroke()
    else:
        # Varying width: one tapered capsule per segment, all filled at once (non-zero rule).
        cr.set_fill_rule(cairo.FILL_RULE_WINDING)
        rad = [wi / 2 * s for wi in widths]
        if len(dev) == 1:
            cr.new_sub_path()
            cr.arc(dev[0][0], dev[0][1], rad[0], 0, 2 * math.pi)
            cr.close_path()
        for i in range(1, len(dev)):
            (ax, ay), (bx, by), ra, rb = dev[i - 1], dev[i], rad[i - 1], rad[i]
            d = math.hypot(bx - ax, by - ay)
            cr.new_sub_path()
            if d <= abs(ra - rb):
                cx, cy, rr = (ax, ay, ra) if ra >= rb else (bx, by, rb)
                cr.arc(cx, cy, rr, 0, 2 * math.pi)
            else:
                th = math.atan2(by - ay, bx - ax)
                beta = math.acos(max(-1.0, min(1.0, (ra - rb) / d)))
                cr.arc(ax, ay, ra, th + beta, th + 2 * math.pi - beta)
                cr.arc(bx, by, rb, th - beta, th + beta)
            cr.close_path()
        cr.fill()
    keep = None
    if grain > 0:
        origin = (round_half_away(rect[0] * s), round_half_away(rect[1] * s))
        pattern, keep = grain_pattern(grain, origin)
        cr.set_operator(cairo.OPERATOR_DEST_IN)
        cr.set_source(pattern)
        cr.paint()
    cr.pop_group_to_source()
    cr.set_operator(cairo.OPERATOR_MULTIPLY if multiply else cairo.OPERATOR_OVER)
    cr.paint_with_alpha(alpha)
    cr.set_operator(cairo.OPERATOR_OVER)
    del keep


def dev_path(cr, pts, rect, s):
    cr.new_path()
    for i, p in enumerate(pts):
        x, y = placed(p, rect)
        (cr.move_to if i == 0 else cr.line_to)(x * s, y * s)


def draw_vector(cr, stroke, rect, s, pts):
    if len(pts) < 2:
        return
    pen = stroke["penID"]
    w = rect[2] * min(stroke["width"], 0.25)
    r, g, b = vector_colour(stroke)
    a = min(max(stroke["opacity"], 0), 1)
    technical = stroke["role"] == "technical"
    cr.save()
    cr.set_source_rgba(r, g, b, a)
    cr.set_line_cap(cairo.LINE_CAP_ROUND)
    cr.set_line_join(cairo.LINE_JOIN_ROUND)

    def width(lw):
        cr.set_line_width(lw * s)
        if technical:
            cr.set_dash([lw * s, 3 * lw * s], 0)

    if pen == "highlighter" or pen.startswith("pk."):
        lw = w
        if pen == "highlighter":
            lw = w * (0.8 * sum(p["p"] for p in pts) / len(pts) + 0.4)
        if pen in ("highlighter", "pk.marker", "pk.watercolor"):
            cr.set_operator(cairo.OPERATOR_MULTIPLY)
        width(lw)
        dev_path(cr, pts, rect, s)
        cr.stroke()
    else:
        for i in range(1, len(pts)):
            width(w * (0.8 * pts[i]["p"] + 0.4))
            dev_path(cr, pts[i - 1:i + 1], rect, s)
            cr.stroke()
    cr.restore()


def draw_dashed(cr, stroke, rect, s, pts, time):
    r, g, b = overlay_colour(stroke.get("colorHex"))
    lw = max(1.5, rect[2] * stroke["width"])
    cr.save()
    cr.set_source_rgba(r, g, b, stroke["opacity"])
    cr.set_line_width(lw * s)
    cr.set_line_cap(cairo.LINE_CAP_ROUND)
    cr.set_line_join(cairo.LINE_JOIN_ROUND)
    cr.set_dash([6 * lw * s, 4 * lw * s], -30 * time * s)
    dev_path(cr, pts, rect, s)
    cr.stroke()
    cr.restore()


def draw_laser(cr, rect, s, pts, now):
    cr.save()
    cr.set_line_cap(cairo.LINE_CAP_ROUND)
    cr.set_line_join(cairo.LINE_JOIN_ROUND)
    cr.set_line_width(max(3, 0.006 * rect[2]) * s)
    for i in range(1, len(pts)):
        a = min(max(1 - 2 * (now - pts[i]["t"]), 0), 1)
        if a > 0:
            cr.set_source_rgba(1, 0, 0, a)
            dev_path(cr, pts[i - 1:i + 1], rect, s)
            cr.stroke()
    a = min(max(1 - 2 * (now - pts[-1]["t"]), 0), 1)
    if a > 0:
        x, y = placed(pts[-1], rect)
        cr.set_source_rgba(1, 0, 0, a)
        cr.new_path()
        cr.arc(x * s, y * s, max(4, 0.01 * rect[2]) * s, 0, 2 * math.pi)
        cr.fill()
    cr.restore()


def draw_case(case, folder):
    s = case["scale"]
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, case["width"], case["height"])
    cr = cairo.Context(surface)
    cr.set_antialias(cairo.ANTIALIAS_GRAY)
    cr.set_source_rgb(*case["background"])
    cr.paint()
    rect, t = case["inkRect"], case["t"]
    strokes = case["strokes"]

    def drawn(stroke):
        return [p for p in stroke["points"] if p["t"] <= t]

    def pen_model(stroke):
        return stroke["penData"] and stroke["penID"] in PEN_LOOK

    def dashed(stroke):
        return stroke["penID"] == "dashed" or stroke["role"] == "mistake"

    # Pen ink on a layer of its own; live strokes cut to their points drawn by t.
    cr.push_group()
    for stroke in strokes:
        if pen_model(stroke):
            pts = stroke["points"] if stroke["tEnd"] <= t else drawn(stroke)
            if stroke["tEnd"] <= t or len(pts) >= 2:
                draw_pen(cr, stroke, rect, s, pts)
    cr.pop_group_to_source()
    cr.paint()
    for stroke in strokes:
        if not pen_model(stroke) and not dashed(stroke) and not stroke["pointer"]:
            draw_vector(cr, stroke, rect, s, drawn(stroke))
    for stroke in strokes:
        if not pen_model(stroke) and dashed(stroke) and len(drawn(stroke)) >= 2:
            draw_dashed(cr, stroke, rect, s, drawn(stroke), max(0, t - stroke["tEnd"]))
    for stroke in strokes:
        if stroke["pointer"] and drawn(stroke):
            draw_laser(cr, rect, s, drawn(stroke), t)
    surface.write_to_png(f"{folder}/{case['name']}.png")


def main():
    with open(sys.argv[1]) as f:
        cases = json.load(f)
    for case in cases:
        draw_case(case, sys.argv[2])


if __name__ == "__main__":
    main()
