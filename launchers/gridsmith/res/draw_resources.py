#!/usr/bin/env python3
"""Draws gridsmith's splash pictures and icon.

Writes, beside this script:
  splash500.bmp  507 x 311, 8 bits per pixel (256-colour palette), the picture for colour displays
  splash501.bmp  507 x 311, 4 bits per pixel (16-colour palette), the picture for 16-colour displays
  gridsmith.ico  two images, 32 x 32 and 16 x 16, 32 bits per pixel with an AND mask

The pictures are plain geometry: a vertical gradient, a cell grid, the program name in a
5 x 7 block font, a tile motif and a dark band at the foot where the splash writes its version
line. Run it again after changing the drawing; the build uses the files it wrote.
"""
import os
import struct

W, H = 507, 311
BAND_TOP = 271          # the version line is drawn inside the band, rows BAND_TOP..H-1

FONT = {  # 5 x 7 glyphs, one string per row, '#' = ink
    'A': [" ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"],
    'B': ["#### ", "#   #", "#   #", "#### ", "#   #", "#   #", "#### "],
    'C': [" ####", "#    ", "#    ", "#    ", "#    ", "#    ", " ####"],
    'D': ["#### ", "#   #", "#   #", "#   #", "#   #", "#   #", "#### "],
    'E': ["#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#####"],
    'G': [" ####", "#    ", "#    ", "#  ##", "#   #", "#   #", " ### "],
    'H': ["#   #", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"],
    'I': ["#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "#####"],
    'L': ["#    ", "#    ", "#    ", "#    ", "#    ", "#    ", "#####"],
    'M': ["#   #", "## ##", "# # #", "# # #", "#   #", "#   #", "#   #"],
    'O': [" ### ", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "],
    'R': ["#### ", "#   #", "#   #", "#### ", "# #  ", "#  # ", "#   #"],
    'S': [" ####", "#    ", "#    ", " ### ", "    #", "    #", "#### "],
    'T': ["#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "],
    'W': ["#   #", "#   #", "#   #", "# # #", "# # #", "## ##", "#   #"],
    ' ': ["     "] * 7,
}


def text(canvas, s, x, y, scale, colour, spacing=1):
    for ch in s:
        for r, row in enumerate(FONT[ch]):
            for c, px in enumerate(row):
                if px == '#':
                    for dy in range(scale):
                        for dx in range(scale):
                            canvas[y + r * scale + dy][x + c * scale + dx] = colour
        x += (5 + spacing) * scale


def draw(levels, bg, grid, orange, white, grey, band, teal):
    """The picture as rows of palette indices; bg/grid are lists of `levels` indices."""
    rows = []
    for y in range(H):
        lv = y * levels // H
        row = []
        for x in range(W):
            on_grid = (x % 23 == 0) or (y % 23 == 0)
            row.append(grid[lv] if on_grid else bg[lv])
        rows.append(row)
    # tile motif at the right: a 4 x 4 block of cells, a diagonal of orange ones
    for i in range(4):
        for j in range(4):
            colour = orange if i == j or i + j == 3 else teal
            for y in range(50 + i * 24, 50 + i * 24 + 20):
                for x in range(392 + j * 24, 392 + j * 24 + 20):
                    rows[y][x] = colour
    text(rows, "GRIDSMITH", 43, 73, 6, band)          # shadow
    text(rows, "GRIDSMITH", 40, 70, 6, orange)
    text(rows, "CATALOG STEWARD", 42, 130, 3, white)
    text(rows, "TABLE EDITOR", 42, 162, 3, grey)
    for y in range(BAND_TOP - 3, BAND_TOP):
        rows[y] = [orange] * W
    for y in range(BAND_TOP, H):
        rows[y] = [band] * W
    return rows


def palette_8():
    pal = []
    for i in range(64):                     # 0..63 background gradient, navy to slate teal
        pal.append((12 + i * 10 // 63, 22 + i * 50 // 63, 64 + i * 50 // 63))
    for i in range(64):                     # 64..127 grid lines, a lighter copy
        r, g, b = pal[i]
        pal.append((r + 28, g + 40, b + 50))
    pal += [(240, 150, 40), (250, 250, 250), (190, 200, 210), (8, 12, 30), (40, 150, 150)]
    pal += [(0, 0, 0)] * (256 - len(pal))
    return pal


def palette_4():
    pal = []
    for i in range(5):                      # 0..4 background
        pal.append((12 + i * 2, 22 + i * 12, 64 + i * 12))
    for i in range(5):                      # 5..9 grid
        r, g, b = pal[i]
        pal.append((r + 28, g + 40, b + 50))
    pal += [(240, 150, 40), (250, 250, 250), (190, 200, 210), (8, 12, 30), (40, 150, 150),
            (0, 0, 0)]
    return pal


def write_bmp(path, rows, pal, bpp):
    stride = ((W * bpp + 31) // 32) * 4
    data = bytearray()
    for y in range(H - 1, -1, -1):          # bottom-up
        line = bytearray()
        if bpp == 8:
            line += bytes(rows[y])
        else:
            r = rows[y] + [0]
            for x in range(0, W, 2):
                line.append((r[x] << 4) | r[x + 1])
        line += b'\0' * (stride - len(line))
        data += line
    paltab = b''.join(struct.pack('<BBBB', b, g, r, 0) for (r, g, b) in pal)
    off = 14 + 40 + len(paltab)
    head = struct.pack('<2sIHHI', b'BM', off + len(data), 0, 0, off)
    info = struct.pack('<IiiHHIIiiII', 40, W, H, 1, bpp, 0, len(data), 2835, 2835, len(pal), 0)
    with open(path, 'wb') as f:
        f.write(head + info + paltab + data)


def icon_image(n):
    """One n x n icon image: a bordered 4 x 4 cell grid; returns the ICO entry body."""
    navy, orange, teal = (20, 30, 80), (240, 150, 40), (40, 150, 150)
    px = []
    for y in range(n):
        row = []
        for x in range(n):
            if x == 0 or y == 0 or x == n - 1 or y == n - 1:
                c = navy
            else:
                cell = n // 4
                i, j = min(y // cell, 3), min(x // cell, 3)
                inner = (y % cell) != 0 and (x % cell) != 0
                c = (orange if i == j or i + j == 3 else teal) if inner else navy
            row.append(c)
        px.append(row)
    xor = bytearray()
    for y in range(n - 1, -1, -1):
        for (r, g, b) in px[y]:
            xor += struct.pack('<BBBB', b, g, r, 255)
    mask_stride = ((n + 31) // 32) * 4
    andmask = b'\0' * (mask_stride * n)
    info = struct.pack('<IiiHHIIiiII', 40, n, n * 2, 1, 32, 0, len(xor) + len(andmask), 0, 0, 0, 0)
    return info + bytes(xor) + andmask


def write_ico(path, sizes):
    bodies = [icon_image(n) for n in sizes]
    out = struct.pack('<HHH', 0, 1, len(sizes))
    off = 6 + 16 * len(sizes)
    for n, body in zip(sizes, bodies):
        out += struct.pack('<BBBBHHII', n, n, 0, 0, 1, 32, len(body), off)
        off += len(body)
    with open(path, 'wb') as f:
        f.write(out + b''.join(bodies))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    # 8 bits: 64 gradient steps; indices 128.. are the solid colours
    rows8 = draw(64, list(range(64)), list(range(64, 128)), 128, 129, 130, 131, 132)
    write_bmp(os.path.join(here, 'splash500.bmp'), rows8, palette_8(), 8)
    rows4 = draw(5, list(range(5)), list(range(5, 10)), 10, 11, 12, 13, 14)
    write_bmp(os.path.join(here, 'splash501.bmp'), rows4, palette_4(), 4)
    write_ico(os.path.join(here, 'gridsmith.ico'), [32, 16])


if __name__ == '__main__':
    main()
