#!/usr/bin/env python3
"""Checks what `vn47p-cli read --json` printed (stdin) against NAME=VALUE pairs: each value as the
JSON would hold it (numbers, true/false, or text). NAME=number only asks for a number. Every
setting the module has must be there; exits 1 naming each one that is missing or differs."""
import json
import sys

SETTINGS = ["temperature", "module_temperature", "address", "baud", "parity", "stop_bits", "offset",
            "sensor", "auto_send", "interval", "protocol", "hardware_id"]

def main():
    text = sys.stdin.read()
    try:
        got = json.loads(text)
    except ValueError:
        print(f"expect_json: no JSON object: {text!r}")
        return 1
    wrong = [f"{name} missing" for name in SETTINGS if name not in got]
    for pair in sys.argv[1:]:
        name, _, want = pair.partition("=")
        have = got.get(name)
        if want == "number":
            ok = isinstance(have, (int, float)) and not isinstance(have, bool)
        else:
            try:
                want_value = json.loads(want)
            except ValueError:
                want_value = want
            ok = have == want_value
        if not ok:
            wrong.append(f"{name}: {have!r}, not {want}")
    if wrong:
        print("expect_json: " + "; ".join(wrong) + f" in {text.strip()}")
        return 1
    return 0

if __name__ == "__main__":
    sys.exit(main())
