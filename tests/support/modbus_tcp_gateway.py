#!/usr/bin/env python3
"""A Modbus TCP gateway with one module behind it, for the tests: pymodbus serves the holding
registers given on the command line at the unit id given, on 127.0.0.1 at a port the system
picks, and prints "port N" once it listens. Exits with 77 when pymodbus is not installed.

    modbus_tcp_gateway.py UNIT REG=VALUE ...     (numbers in decimal or 0x hex)
"""
import asyncio
import logging
import sys

try:
    from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
    from pymodbus.server.async_io import ModbusTcpServer
except ImportError as e:
    print("pymodbus is not usable here:", e, flush=True)
    sys.exit(77)


async def main(unit, values):
    registers = [0] * 0x200
    for reg, value in values.items():
        registers[reg] = value
    store = ModbusSlaveContext(hr=ModbusSequentialDataBlock(0, registers), zero_mode=True)
    server = ModbusTcpServer(ModbusServerContext(slaves={unit: store}, single=False), address=("127.0.0.1", 0))
    task = asyncio.create_task(server.serve_forever())
    await server.serving
    print("port", server.server.sockets[0].getsockname()[1], flush=True)
    await task


if __name__ == "__main__":
    logging.disable(logging.CRITICAL)
    unit = int(sys.argv[1], 0)
    values = {}
    for arg in sys.argv[2:]:
        reg, value = arg.split("=")
        values[int(reg, 0)] = int(value, 0)
    asyncio.run(main(unit, values))
