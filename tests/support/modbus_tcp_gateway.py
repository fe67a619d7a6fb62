#!/usr/bin/env python3
"""A Modbus TCP gateway with one module behind it, for the tests: pymodbus serves the holding
registers given on the command line at the unit id given, on 127.0.0.1 at a port the system
picks, and prints "port N" once it listens. Exits with 77 when pymodbus is not installed.

    modbus_tcp_gateway.py [--answer-id-offset N] [--answer-protocol N] [--other-units CODE]
                          UNIT REG=VALUE ...
                                                 (numbers in decimal or 0x hex)

--answer-id-offset N answers every request under its transaction id plus N (a gateway that
numbers its answers on its own, or hands back an earlier one late); --answer-protocol N puts
protocol id N in every answer, so that it makes no MBAP frame; --other-units CODE answers every
other unit id with exception CODE, as a gateway does whose line gives no answer (0x0B) or that
has no path to one (0x0A); without it other unit ids go unanswered.
"""
import asyncio
import logging
import sys

try:
    from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
    from pymodbus.pdu import ExceptionResponse
    from pymodbus.server.async_io import ModbusTcpServer
except ImportError as e:
    print("pymodbus is not usable here:", e, flush=True)
    sys.exit(77)


async def main(unit, values, id_offset, protocol, other_units):
    registers = [0] * 0x200
    for reg, value in values.items():
        registers[reg] = value
    store = ModbusSlaveContext(hr=ModbusSequentialDataBlock(0, registers), zero_mode=True)
    def manipulate(response):
        if other_units and response.unit_id != unit:
            exception = ExceptionResponse(response.function_code & 0x7F, other_units)
            exception.transaction_id, exception.unit_id = response.transaction_id, response.unit_id
            response = exception
        response.transaction_id = (response.transaction_id + id_offset) % 0x10000
        response.protocol_id = protocol
        return response, False

    # Every unit id reaches the store when other units are answered; the answer is then changed.
    slaves = store if other_units else {unit: store}
    server = ModbusTcpServer(ModbusServerContext(slaves=slaves, single=bool(other_units)), address=("127.0.0.1", 0),
                             response_manipulator=manipulate)
    task = asyncio.create_task(server.serve_forever())
    await server.serving
    print("port", server.server.sockets[0].getsockname()[1], flush=True)
    await task


if __name__ == "__main__":
    logging.disable(logging.CRITICAL)
    options = {"--answer-id-offset": 0, "--answer-protocol": 0, "--other-units": 0}
    args, rest = [], sys.argv[1:]
    while rest:
        if rest[0] in options:
            options[rest[0]] = int(rest[1], 0)
            rest = rest[2:]
        else:
            args.append(rest.pop(0))
    unit = int(args[0], 0)
    values = {}
    for arg in args[1:]:
        reg, value = arg.split("=")
        values[int(reg, 0)] = int(value, 0)
    asyncio.run(main(unit, values, options["--answer-id-offset"], options["--answer-protocol"],
                     options["--other-units"]))
