#!/usr/bin/env python3
"""Writes the seed corpora of the upgrade and channel-view fuzz targets (valid inputs of each
kind). The .DAT seeds use the fuzz targets' own test key, never a real one. Needs the openssl
command line tool. Run from the repository root: python3 fuzz/MakeSeeds.py"""
import os
import subprocess

KEY = bytes((0x2B + 7 * i) & 0xFF for i in range(16))
IV = bytes(range(16))


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def aes_cbc(plain):
    return subprocess.run(["openssl", "enc", "-aes-128-cbc", "-nopad", "-K", KEY.hex(), "-iv", IV.hex()],
                          input=plain, capture_output=True, check=True).stdout


def be(v, n):
    return v.to_bytes(n, "big")


def dat_header(magic, layout, sizes):
    tags = [b"BA", b"SM", b"SC", b"SS", b"SF", b"SR"]
    h = magic + b"\x11" * 8
    for k, size in enumerate(sizes):
        if layout == 1:
            h += tags[k] + be(100 + k if size else 0, 2) + be(size, 4)
        else:
            h += tags[k] + ((b"1" + bytes([48 + k]) + b"5") if size else b"0\0\0") + be(size, 3)
    return h + b"\0" * (80 - len(h))


def bodies(sizes):
    return [bytes((i * 7 + k * 31) & 0xFF for i in range(size)) for k, size in enumerate(sizes)]


def encrypt_part(lead, body):
    whole = len(body) // 16 * 16
    return aes_cbc(lead + body[:whole]) + body[whole:]


def dat_image(magic, layout, sizes):
    b = bodies(sizes)
    image = encrypt_part(dat_header(magic, layout, sizes), b[0])
    for k in range(1, 6):
        image += encrypt_part(b"", b[k])
    return image


def packet(command, sub, data=b""):
    p = bytes([0xFB, 0x04, command, sub]) + be(len(data), 2) + data + b"\xFB"
    check = 0
    for byte in p:
        check ^= byte
    return p + bytes([check])


def part_answers(boot_chunks, body_chunks):
    out = packet(11, 2, b"\x01") + packet(11, 12, b"\x01") * boot_chunks + packet(11, 14, b"\x01")
    out += packet(11, 22, b"\x01") * body_chunks + packet(11, 24, b"\x01")
    out += packet(12, 1, b"\x03") + packet(12, 2, b"\x01") * 10 + packet(12, 3, b"\x01")
    out += packet(13, 1, be(300, 2)) + packet(13, 2, b"\x01") * 3 + packet(13, 3, b"\x01")
    return out


def main():
    up = "fuzz/upgrade/corpus"
    cv = "fuzz/channelview/corpus"
    sizes = [16, 64, 40, 16, 17, 35]
    # fuzz_upgrade_dat: 0x00 + hex text of a whole image; 0x01 + an image whose header the
    # target encrypts.
    write(f"{up}/dat/layout1_hex", b"\x00" + dat_image(b"I_KORVEL", 1, sizes).hex().upper().encode())
    write(f"{up}/dat/layout2_hex", b"\x00" + dat_image(b"S_KORVEL", 2, [16, 64, 0, 0, 17, 0]).hex().encode())
    write(f"{up}/dat/layout1_plain", b"\x01" + dat_header(b"I_KORVEL", 1, sizes) + b"".join(bodies(sizes)))
    write(f"{up}/dat/layout2_plain", b"\x01" + dat_header(b"P_KORVEL", 2, sizes) + b"".join(bodies(sizes)))

    # fuzz_upgrade_packet: a chunk byte, then what a board sends in a whole session.
    session = packet(30, 2, b"\x01") + packet(10, 2, b"YYYYYYYYYYYYYYYNNNNNN") + part_answers(2, 1)
    session += packet(14, 2, b"\x01") + packet(50, 1, b"**K1234567**V1.0.0V2.0.0V3.0.0V4.0.0V5.0.0")
    write(f"{up}/packet/session", b"\x07" + session)
    write(f"{up}/packet/refusals", b"\x00" + packet(11, 2, b"\x00") + packet(13, 1, b"\x01\x00") +
          packet(11, 22, b"\x01\x01") + packet(12, 1, b"\x03") + packet(13, 1, b"\x00\x10"))

    # fuzz_upgrade_run: a mode byte (0x01: MAIN and IR, byte by byte; 0x41: the same with the
    # pauses, in 69-byte blocks), then the board's answers to that upgrade: a 9000-byte boot
    # file (two chunks), MAIN's 3000-byte body (one chunk), IR's 15000-byte body (two).
    run = part_answers(2, 1) + part_answers(2, 2) + packet(14, 2, b"\x01")
    write(f"{up}/run/main_and_ir", b"\x01" + run)
    write(f"{up}/run/main_and_ir_paused", b"\x41" + run)
    write(f"{up}/run/refused_data_down", b"\x11" + packet(11, 2, b"\x01") + packet(11, 12, b"\x01") * 2 +
          packet(11, 14, b"\x01") + packet(11, 22, b"\x00"))

    # fuzz_ir_stream and fuzz_cf_stream: a whole picture and a whole frame, as the machine
    # sends them.
    def rows(n, seed):
        return bytes((r * 32 + c + seed) % 256 for r in range(n) for c in range(32))

    def marker(letters, count):
        return b"MARVOLT " + letters + b" " + bytes([count]) + b"\n"

    ir = marker(b"FF", 0x11) + rows(17, 0) + marker(b"FR", 0x11) + rows(17, 7) + marker(b"TM", 0x22)
    ir += rows(34, 13) + b"MARVOLT ED"
    write(f"{cv}/ir_stream/picture", ir)
    write(f"{cv}/ir_stream/two_pictures", ir + ir)
    cf = b"\xE9" * 5 + (b"\xEA" * 5).join(bytes((c * 50 + i) % 0xE0 for i in range(365)) for c in range(6))
    cf += b"\xEB" * 5
    write(f"{cv}/cf_stream/frame", cf)
    write(f"{cv}/cf_stream/lost_end_then_frame", b"\xE9" * 5 + b"x" * 3000 + cf)


if __name__ == "__main__":
    main()
