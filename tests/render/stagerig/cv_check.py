#!/usr/bin/python3
"""Independent pixel references for the stage rig tests, from OpenCV.

  cv_check.py warp <src.png> <ours.png> h11 h12 h13 h21 h22 h23 h31 h32 h33
      Warps src with cv2.warpPerspective (bilinear, transparent border) by the 3x3 matrix
      (column-vector form, pixel centres at whole numbers) to the size of ours.png and prints
      "maxdiff <levels> interior <pixels>" over the pixels whose 5x5 neighbourhood is fully
      covered in the reference.
  cv_check.py blur <src.png> <ours.png> <sigma>
      Blurs src with cv2.GaussianBlur (replicated borders) and prints "psnr <dB>".
"""
import sys

import cv2
import numpy as np


def load(path):
    image = cv2.imread(path, cv2.IMREAD_UNCHANGED)
    if image is None:
        sys.exit("cannot read " + path)
    if image.shape[2] == 3:
        image = np.dstack([image, np.full(image.shape[:2], 255, np.uint8)])
    return image


def premultiply(image):
    f = image.astype(np.float64)
    a = f[:, :, 3:4] / 255.0
    out = f.copy()
    out[:, :, :3] = f[:, :, :3] * a
    return out


def main():
    mode = sys.argv[1]
    src = load(sys.argv[2])
    ours = load(sys.argv[3])
    if mode == "warp":
        h = np.array([float(v) for v in sys.argv[4:13]], np.float64).reshape(3, 3)
        ref = cv2.warpPerspective(src, h, (ours.shape[1], ours.shape[0]), flags=cv2.INTER_LINEAR,
                                  borderMode=cv2.BORDER_CONSTANT, borderValue=(0, 0, 0, 0))
        covered = (ref[:, :, 3] == 255).astype(np.uint8)
        interior = cv2.erode(covered, np.ones((5, 5), np.uint8)) > 0
        diff = np.abs(premultiply(ref) - premultiply(ours))[interior]
        print("maxdiff %.3f interior %d" % (diff.max() if diff.size else -1, int(interior.sum())))
    elif mode == "blur":
        sigma = float(sys.argv[4])
        ref = cv2.GaussianBlur(src, (0, 0), sigma, borderType=cv2.BORDER_REPLICATE)
        mse = np.mean((premultiply(ref) - premultiply(ours)) ** 2)
        print("psnr %.3f" % (99.0 if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)))
    else:
        sys.exit("unknown mode " + mode)


main()
