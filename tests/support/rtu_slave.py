#!/usr/bin/python3
"""An independent Modbus RTU slave for the tests: pymodbus decodes each request, carries it out
on its own register store and encodes the answer, which goes out the moment it is ready, far
sooner than the line time of a real serial line (as USB-native adapters and network bridges
deliver it).

Only pymodbus's framer, decoder and data store are used, over a plain file descriptor, so the
slave needs no serial library besides pymodbus itself.

    rtu_slave.py --device PATH [--unit N] [--set REG=VALUE ...] [--refuse REG] [--silent REG]

Prints "ready" once it listens, then one line for each frame it receives and sends; ends on
SIGTERM or when the other end of the line goes away.
"""
import argparse
import os
import select
import signal
import sys
import termios
import tty

try:
    from pymodbus.datastore import ModbusSequentialDataBlock, ModbusSlaveContext
    from pymodbus.factory import ServerDecoder
    from pymodbus.framer.rtu_framer import ModbusRtuFramer
    from pymodbus.pdu import ModbusExceptions
except ImportError as exc:  # the test skips on this exit status
    print(f"pymodbus is missing: {exc}", flush=True)
    sys.exit(77)


def hex_text(data):
    return " ".join(f"{b:02X}" for b in data)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--device", required=True)
    parser.add_argument("--unit", type=int, default=1)
    parser.add_argument("--set", action="append", default=[], metavar="REG=VALUE",
                        help="a holding register's start value (decimal)")
    parser.add_argument("--refuse", type=int, action="append", default=[], metavar="REG",
                        help="answer a write of REG with exception 03 (illegal data value)")
    parser.add_argument("--silent", type=int, action="append", default=[], metavar="REG",
                        help="answer no request that touches REG")
    args = parser.parse_args()

    registers = [0] * 0x200
    for item in args.set:
        reg, value = item.split("=")
        registers[int(reg, 10)] = int(value, 10)
    # zero_mode: register n of a request is entry n of the block, with no offset of one.
    store = ModbusSlaveContext(hr=ModbusSequentialDataBlock(0, registers), zero_mode=True)
    framer = ModbusRtuFramer(ServerDecoder())

    fd = os.open(args.device, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd, termios.TCSANOW)
    running = [True]
    signal.signal(signal.SIGTERM, lambda *_: running.__setitem__(0, False))
    print("ready", flush=True)

    def touches(request, regs):
        first = getattr(request, "address", None)
        count = getattr(request, "count", 1) or 1
        return first is not None and any(first <= r < first + count for r in regs)

    def answer(request):
        if touches(request, args.silent):
            print("-- silent", flush=True)
            return
        if request.function_code == 6 and touches(request, args.refuse):
            response = request.doException(ModbusExceptions.IllegalValue)
        else:
            response = request.execute(store)
        response.unit_id = request.unit_id
        packet = framer.buildPacket(response)
        os.write(fd, packet)
        print(f"TX {hex_text(packet)}", flush=True)

    while running[0]:
        try:
            ready, _, _ = select.select([fd], [], [], 0.1)
        except InterruptedError:
            continue
        if not ready:
            continue
        try:
            data = os.read(fd, 256)
        except OSError:
            break
        if not data:
            break
        print(f"RX {hex_text(data)}", flush=True)
        framer.processIncomingPacket(data, answer, unit=[args.unit], single=False)
    os.close(fd)


if __name__ == "__main__":
    main()
