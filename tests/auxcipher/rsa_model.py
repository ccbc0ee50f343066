#!/usr/bin/python3
"""An independent model of the protected-block format, for keys too small
for OpenSSL: key records whose INTEGER contents are least significant byte
first, and PKCS#1 v1.5 type-2 blocks whose data bytes sit reversed in m.

usage: rsa_model.py encrypt|decrypt RECORD_HEX DATA_HEX BLOCK_SIZE
Prints the result in hex; exits 2 with a message on a malformed block."""
import random
import sys


def read_record(rec):
    pos = 0

    def length():
        nonlocal pos
        b = rec[pos]; pos += 1
        if b < 0x80:
            return b
        n = b & 0x7F
        v = int.from_bytes(rec[pos:pos + n], "big"); pos += n
        return v

    assert rec[pos] == 0x30; pos += 1
    length()
    nums = []
    for _ in range(2):
        assert rec[pos] == 0x02; pos += 1
        n = length()
        content = rec[pos:pos + n]; pos += n
        if len(content) >= 2 and content[0] == 0 and content[1] > 128:
            content = content[1:]
        nums.append(int.from_bytes(content, "little"))
    return nums


def encrypt(modulus, exponent, data, size):
    out = b""
    plain = size - 11
    chunks = [data[i:i + plain] for i in range(0, len(data), plain)] or [b""]
    for chunk in chunks:
        pad = bytes(random.randint(1, 253) for _ in range(size - 3 - len(chunk)))
        m = int.from_bytes(b"\x00\x02" + pad + b"\x00" + chunk[::-1], "big")
        out += pow(m, exponent, modulus).to_bytes(size, "little")
    return out


def decrypt(modulus, exponent, data, size):
    out = b""
    for i in range(0, len(data), size):
        c = int.from_bytes(data[i:i + size], "little")
        m = pow(c, exponent, modulus).to_bytes(size, "big")
        if m[0] != 0 or m[1] != 2:
            sys.exit("bad block type")
        sep = m.index(0, 2)
        if any(b < 1 or b > 253 for b in m[2:sep]) or sep - 2 < 8:
            sys.exit("bad padding")
        out += m[sep + 1:][::-1]
    return out


def main():
    op, rec, data, size = sys.argv[1], bytes.fromhex(sys.argv[2]), bytes.fromhex(sys.argv[3]), int(sys.argv[4])
    modulus, exponent = read_record(rec)
    result = encrypt(modulus, exponent, data, size) if op == "encrypt" else decrypt(modulus, exponent, data, size)
    print(result.hex())


main()
