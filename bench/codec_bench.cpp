// Per-call cost of the pure routines between a click and the wire, and between the wire and a field.
#include "codec/Codec.h"
#include "device/Device.h"
#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <QLocale>
#include <cstdio>
#include <string>

namespace {

using namespace vn47p;

const ByteFrame kRequest{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
const ByteFrame kReply{0x01, 0x03, 0x02, 0x00, 0xFD, 0x79, 0xC5};
const ByteFrame kBaudReply{0x01, 0x03, 0x02, 0x00, 0x05, 0x78, 0x47};  // position 5: 9600
const std::string kRequestText = "01 03 00 00 00 01 84 0A";

void BM_GetHEXString_8Bytes(benchmark::State &state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(GetHEXString(kRequest));
}
BENCHMARK(BM_GetHEXString_8Bytes);

void BM_GetByteArrForHexString_8Bytes(benchmark::State &state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(GetByteArrForHexString(kRequestText));
}
BENCHMARK(BM_GetByteArrForHexString_8Bytes);

// What SendCommand does with the composed text: bytes plus CRC.
void BM_BuildRequestFrame(benchmark::State &state) {
    const std::string text = "01 03 00 00 00 01";
    for (auto _ : state)
        benchmark::DoNotOptimize(BuildRequestFrame(text));
}
BENCHMARK(BM_BuildRequestFrame);

// A read: fixed text behind the station prefix.
void BM_ComposeRequest_ReadTemperature(benchmark::State &state) {
    const QLocale locale = QLocale::system();
    device::FieldValues f;
    f.Slaveaddr = QStringLiteral("1");
    for (auto _ : state)
        benchmark::DoNotOptimize(device::ComposeRequest(device::Command::Command8, f, locale));
}
BENCHMARK(BM_ComposeRequest_ReadTemperature);

// A write that parses a decimal field: the heaviest composition.
void BM_ComposeRequest_SetOffset(benchmark::State &state) {
    const QLocale locale = QLocale::system();
    device::FieldValues f;
    f.Slaveaddr = QStringLiteral("1");
    f.tadjust = QStringLiteral("-1.5");
    for (auto _ : state)
        benchmark::DoNotOptimize(device::ComposeRequest(device::Command::Command9, f, locale));
}
BENCHMARK(BM_ComposeRequest_SetOffset);

void BM_DecodeReply_Temperature(benchmark::State &state) {
    const QLocale locale = QLocale::system();
    float value = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(device::DecodeReply(device::RK_Temperature, kReply, value, locale));
}
BENCHMARK(BM_DecodeReply_Temperature);

void BM_DecodeReply_Baud(benchmark::State &state) {
    const QLocale locale = QLocale::system();
    float value = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(device::DecodeReply(device::RK_Baud, kBaudReply, value, locale));
}
BENCHMARK(BM_DecodeReply_Baud);

// A routine that refused its input would be timed on its shortest path: make sure none does.
bool InputsAreGood() {
    const QLocale locale = QLocale::system();
    float value = 0;
    device::FieldValues f;
    f.Slaveaddr = QStringLiteral("1");
    f.tadjust = QStringLiteral("-1.5");
    return GetByteArrForHexString(kRequestText) == kRequest && GetHEXString(kRequest) == kRequestText &&
           device::ComposeRequest(device::Command::Command8, f, locale).error == device::RequestError::None &&
           device::ComposeRequest(device::Command::Command9, f, locale).error == device::RequestError::None &&
           device::DecodeReply(device::RK_Temperature, kReply, value, locale).TC.has_value() &&
           device::DecodeReply(device::RK_Baud, kBaudReply, value, locale).bt == 5;
}

} // namespace

int main(int argc, char **argv) {
    if (!InputsAreGood()) {
        std::fprintf(stderr, "bench_codec: a routine refused the benchmark's input\n");
        return 1;
    }
    return vn47p::bench::RunBenchmarks(argc, argv);
}
