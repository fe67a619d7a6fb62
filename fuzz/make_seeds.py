#!/usr/bin/env python3
"""Writes the small seed inputs of every fuzz target into fuzz/corpus/<target>/.

The layouts follow the readers in entries.cpp; rerun after changing one of them."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def crc(data):
    r = 0xFFFF
    for b in data:
        r ^= b
        for _ in range(8):
            r = (r >> 1) ^ 0xA001 if r & 1 else r >> 1
    return r


def with_crc(data):
    c = crc(data)
    return bytes(data) + bytes([c & 0xFF, c >> 8])


def text(s):
    b = s.encode() if isinstance(s, str) else s
    if len(b) < 0x80:
        return bytes([len(b)]) + b
    return bytes([0x80 | (len(b) >> 8), len(b) & 0xFF]) + b


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def hex_text():
    for i, s in enumerate(["01 03 00 00 00 01", "  00 03 00 00 00 05  ", "0a 0FF 5", "01  02", "100", " ", "zz"]):
        write("fuzz_hex_text", f"seed{i}", b"\x00" + s.encode())
    write("fuzz_hex_text", "comma", b"\x03," + b"01,02,ff")


def number_list():
    for i, s in enumerate(["300,600,1200,2400,4800,9600,19200,38400,56000,57600,115200",
                           "1,-2,abc", "2147483647,-2147483648", "2147483648", "", ",", " 5,+6"]):
        write("fuzz_number_list", f"seed{i}", s.encode())


def check_crc():
    good = bytes.fromhex("01 03 00 00 00 01 84 0A")
    write("fuzz_check_crc", "good", struct.pack("<i", 16) + good)  # even: count 16 taken as it is
    write("fuzz_check_crc", "short", struct.pack("<i", 4) + b"\xff\xff")
    write("fuzz_check_crc", "beyond", struct.pack("<i", 0x7FFFFFFE) + good)
    write("fuzz_check_crc", "negative", struct.pack("<i", -6) + good)
    write("fuzz_check_crc", "sixteen", struct.pack("<i", (8 << 1) | 1) + good)


KINDS = [-1, 0, 2, 3, 5, 6, 7, 8, 9, 10, 11, 31, 36, 50, 51]


def decode_reply():
    frames = {
        2: ["01 03 02 00 FD 79 C5", "01 03 02 F8 00 FB 84", "01 83 02 C0 F1"],
        31: ["01 03 02 FF F1 38 30"],
        7: ["01 03 02 01 2C B8 09"],
        8: ["01 03 02 AB CD 06 E1"],
        11: ["01 86 02 C3 A1"],
    }
    start = struct.pack("<f", 7.0)
    for kind in KINDS:
        sel = KINDS.index(kind) * 2  # even: the CRC is left as it stands
        for i, f in enumerate(frames.get(kind, [])):
            write("fuzz_decode_reply", f"kind{kind}_{i}", bytes([sel, 0]) + start + bytes.fromhex(f))
        # odd selector: the entry fixes the CRC, so any payload is decoded
        for loc in (0, 2):
            write("fuzz_decode_reply", f"kind{kind}_fixed{loc}",
                  bytes([sel + 1, loc]) + start + bytes.fromhex("01 03 02 00 08 00 00"))
        write("fuzz_decode_reply", f"kind{kind}_short", bytes([sel + 1, 0]) + start + bytes.fromhex("01 03 00 00"))
    write("fuzz_decode_reply", "anykind", bytes([250, 0]) + struct.pack("<i", 12345) + start
          + bytes.fromhex("01 03 02 00 08 00 00"))


def compose_request():
    for cmd in range(24):
        for loc, (addr, whole, offset) in enumerate([("1", "300", "-1.5"), ("2,5", "65536", "0,25"), (" 0 ", "", "12.7")]):
            fields = text(addr) + text(whole) + text("10") + text(offset)
            fields += bytes([5 + 2, 0 + 2, 2 + 2, 1 + 2])  # bt 5, sensor 0, stop 2, parity 1
            fields += bytes([loc % 4])
            write("fuzz_compose_request", f"cmd{cmd}_{loc}", bytes([cmd, 2 if loc == 1 else 0]) + fields)
    write("fuzz_compose_request", "nothing_selected",
          bytes([15, 0]) + text("1") + text("1") + text("1") + text("1") + bytes([1, 1, 1, 1, 2]))
    write("fuzz_compose_request", "long_digits",
          bytes([14, 0]) + text("1") + text("9" * 10000) + text("1") + text("1") + bytes([2, 2, 2, 2, 0]))


def comm_poll():
    reply = bytes.fromhex("01 03 02 00 FD 79 C5")
    arrive = lambda b: bytes([0, len(b)]) + b
    adv = lambda ms: bytes([3, ms // 4])
    def quiet(ms):
        assert 200 <= ms < 1000  # the entry's silences run from 200 ms to just under a second
        return bytes([4]) + struct.pack("<H", ms - 200)

    def flood(fill, n):  # a flood near the gathering buffer's size: its size's top byte is FF
        assert 16384 <= n < 16384 + 64 * 256 and n % 64 == 0
        return bytes([1, fill]) + struct.pack("<H", 0xFF00 + (n - 16384) // 64)

    take = bytes([5])
    write("fuzz_comm_poll", "reply", struct.pack("<I", 0) + arrive(reply) + adv(200) + take)
    write("fuzz_comm_poll", "wrap", struct.pack("<I", 0xFFFFFF80) + arrive(reply) + adv(40) + arrive(reply)
          + quiet(400) + take)
    write("fuzz_comm_poll", "flood", struct.pack("<I", 0) + flood(0x55, 25024)
          + quiet(900) + arrive(reply) + quiet(300) + take)
    write("fuzz_comm_poll", "trickle", struct.pack("<I", 0) + bytes([2, 3, 0]) + arrive(reply) + quiet(600)
          + bytes([9, 1]) + arrive(reply) + quiet(600))
    write("fuzz_comm_poll", "reopen", struct.pack("<I", 7) + arrive(reply) + adv(60) + bytes([6])
          + bytes([7, 2, 1, 2, 3]) + quiet(500) + take + bytes([9, 2, 3, 1, 2, 3]) + bytes([8, 1, 2, 1, 0, 0, 0, 0])
          + quiet(300) + bytes([6, 9, 4]))


def conversation():
    head = lambda baud, probing, now: bytes([baud, probing]) + struct.pack("<I", now)  # baud: 2 is 9600
    read = lambda station, reg, count: bytes([0, station, 1, reg, count - 1, 0, 1])  # default wait
    answer = lambda cut: bytes([1, 1, cut, 0])  # made for what is on the line, unspoiled
    auto = lambda station, value: bytes([2, station - 1, value >> 8 & 0x7F, value & 0xFF, 0])
    wait = lambda ms: b"".join(bytes([5, min(63, ms - i)]) for i in range(0, ms, 63))
    due = bytes([6])
    # The module sends every 100 ms; a read of one register then waits for the line to be clear.
    stream = b"".join(auto(1, 250) + wait(100) for _ in range(2))
    write("fuzz_conversation", "auto_period_read", head(2, 0, 1000) + stream + read(1, 0, 1) + due
          + answer(7) + due)
    # No seed floods past the splitter's bound: one that did would make most of what the fuzzer
    # finds an input that floods (the entry's selector for it is found within seconds).


def frame_splitter():
    reply = bytes.fromhex("01 03 02 00 FD 79 C5")
    chunk = lambda b: bytes([len(b)]) + b
    write("fuzz_frame_splitter", "two_replies", chunk(reply + reply))
    write("fuzz_frame_splitter", "pieces", chunk(reply[:3]) + chunk(reply[3:]) + b"\x00")
    write("fuzz_frame_splitter", "noise_frame_noise", chunk(b"\x12\x34" + reply + b"\x56") + b"\x00")
    write("fuzz_frame_splitter", "exception_echo",
          chunk(bytes.fromhex("01 83 02 C0 F1 01 06 00 0A 00 01 68 08 01 03 00 00 00 01 84 0A")))
    write("fuzz_frame_splitter", "long_promise", chunk(bytes.fromhex("01 03 FF") + reply))


if __name__ == "__main__":
    hex_text()
    number_list()
    check_crc()
    decode_reply()
    compose_request()
    comm_poll()
    conversation()
    frame_splitter()
