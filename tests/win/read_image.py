#!/usr/bin/python3
"""Reads an image file with Pillow and writes what it holds for the UI test:
a first line "width height mode", then the pixels as RGBA, one hex word per
pixel, top row first. Usage: read_image.py IMAGE OUTPUT"""
import os
import sys

from PIL import Image

with Image.open(sys.argv[1]) as image:
    image.load()
    mode = image.mode
    rgba = image.convert("RGBA")
    words = ["%08x" % ((a << 24) | (r << 16) | (g << 8) | b) for r, g, b, a in rgba.getdata()]
    with open(sys.argv[2] + ".part", "w") as out:
        out.write("%d %d %s\n" % (image.width, image.height, mode))
        out.write("\n".join(words) + "\n")
os.replace(sys.argv[2] + ".part", sys.argv[2])
