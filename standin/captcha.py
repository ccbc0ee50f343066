"""The registration picture: a row of digits drawn into a small GIF89a image
with some noise, so that a person can read it."""

import struct

# 5x7 digit glyphs, one string per row, "#" = ink.
_GLYPHS = {
    "0": (" ### ", "#   #", "#  ##", "# # #", "##  #", "#   #", " ### "),
    "1": ("  #  ", " ##  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "),
    "2": (" ### ", "#   #", "    #", "   # ", "  #  ", " #   ", "#####"),
    "3": ("#####", "   # ", "  #  ", "   # ", "    #", "#   #", " ### "),
    "4": ("   # ", "  ## ", " # # ", "#  # ", "#####", "   # ", "   # "),
    "5": ("#####", "#    ", "#### ", "    #", "    #", "#   #", " ### "),
    "6": ("  ## ", " #   ", "#    ", "#### ", "#   #", "#   #", " ### "),
    "7": ("#####", "    #", "   # ", "  #  ", " #   ", " #   ", " #   "),
    "8": (" ### ", "#   #", "#   #", " ### ", "#   #", "#   #", " ### "),
    "9": (" ### ", "#   #", "#   #", " ####", "    #", "   # ", " ##  "),
}

SCALE = 3
MARGIN = 6
ADVANCE = 5 * SCALE + 6
HEIGHT = 7 * SCALE + 2 * MARGIN + 4

# Palette: background, ink, two noise shades.
PALETTE = ((0xF4, 0xF1, 0xE6), (0x20, 0x28, 0x60), (0xB0, 0xA8, 0x90), (0x70, 0x78, 0xA0))


def render(digits, rng):
    """Pixel rows (palette indices) for the digits; rng is a random.Random."""
    width = 2 * MARGIN + ADVANCE * len(digits)
    pixels = [[0] * width for _ in range(HEIGHT)]
    for _ in range(width * HEIGHT // 12):
        pixels[rng.randrange(HEIGHT)][rng.randrange(width)] = rng.choice((2, 3))
    for n, ch in enumerate(digits):
        x0 = MARGIN + n * ADVANCE + rng.randrange(0, 4)
        y0 = MARGIN + rng.randrange(0, 5)
        for gy, row in enumerate(_GLYPHS[ch]):
            for gx, cell in enumerate(row):
                if cell != "#":
                    continue
                for dy in range(SCALE):
                    for dx in range(SCALE):
                        pixels[y0 + gy * SCALE + dy][x0 + gx * SCALE + dx] = 1
    # A thin line through the digits.
    y = rng.randrange(MARGIN, HEIGHT - MARGIN)
    for x in range(width):
        if rng.random() < 0.8:
            pixels[y][x] = 3
        if rng.random() < 0.15:
            y = min(HEIGHT - 1, max(0, y + rng.choice((-1, 1))))
    return pixels


def lzw_encode(indices, min_code_size):
    """GIF flavour of LZW: variable-width codes packed least significant bit
    first, starting with a clear code, restarting when the table is full."""
    clear = 1 << min_code_size
    end = clear + 1
    out = bytearray()
    acc = 0
    nbits = 0

    def emit(code, width):
        nonlocal acc, nbits
        acc |= code << nbits
        nbits += width
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8

    def fresh():
        return {bytes([i]): i for i in range(clear)}

    table = fresh()
    next_code = end + 1
    width = min_code_size + 1
    emit(clear, width)
    if not indices:
        emit(end, width)
    else:
        w = bytes([indices[0]])
        for k in indices[1:]:
            wk = w + bytes([k])
            if wk in table:
                w = wk
                continue
            emit(table[w], width)
            if next_code < 4096:
                table[wk] = next_code
                next_code += 1
                if next_code > (1 << width) and width < 12:
                    width += 1
            else:
                emit(clear, width)
                table = fresh()
                next_code = end + 1
                width = min_code_size + 1
            w = bytes([k])
        emit(table[w], width)
        emit(end, width)
    if nbits:
        out.append(acc & 0xFF)
    return bytes(out)


def encode_gif(pixels, palette):
    """A GIF89a file of one image with a global colour table."""
    height = len(pixels)
    width = len(pixels[0]) if height else 0
    bits = 1
    while (1 << bits) < len(palette):
        bits += 1
    table = bytearray()
    for i in range(1 << bits):
        table += bytes(palette[i] if i < len(palette) else (0, 0, 0))
    min_code_size = max(2, bits)
    data = lzw_encode([p for row in pixels for p in row], min_code_size)
    blocks = bytearray()
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        blocks.append(len(chunk))
        blocks += chunk
    blocks.append(0)
    return (b"GIF89a"
            + struct.pack("<HHBBB", width, height, 0x80 | ((bits - 1) << 4) | (bits - 1), 0, 0)
            + bytes(table)
            + b"\x2c" + struct.pack("<HHHHB", 0, 0, width, height, 0)
            + bytes([min_code_size]) + bytes(blocks)
            + b"\x3b")


def captcha_gif(digits, rng):
    return encode_gif(render(digits, rng), PALETTE)
