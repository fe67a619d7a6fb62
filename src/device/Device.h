#pragma once
// The module's register map, the request text of every command, and the decoding of replies.
// Pure functions of field contents: no window, no port.
#include "codec/Codec.h"

#include <QLocale>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace vn47p::device {

enum Register : std::uint16_t {
    RegTemperature = 0x0000,
    RegAddress = 0x0001,
    RegBaud = 0x0003,
    RegOffset = 0x0004,
    RegModuleTemp = 0x0005,
    RegSensor = 0x0007,
    RegStopBits = 0x0008,
    RegParity = 0x0009,
    RegAutoSend = 0x000A,
    RegInterval = 0x000B,
    RegProtocol = 0x000C,
    RegHardwareId = 0x0021,
    RegRestart = 0x0025,
    RegReset = 0x0109,
};

inline constexpr std::int16_t SensorErrorMark = -2048;

// ReplyKind codes: what the window awaits.
enum ReplyKindCode : int {
    RK_Detect = -1,
    RK_Echo = 0,
    RK_Temperature = 2,
    RK_ModuleTemp = 3,
    RK_AutoSend = 5,
    RK_Protocol = 6,
    RK_Interval = 7,
    RK_HardwareId = 8,
    RK_Address = 9,
    RK_Baud = 10,
    RK_Reset = 11,
    RK_Offset = 31,
    RK_Sensor = 36,
    RK_StopBits = 50,
    RK_Parity = 51,
};

// Code lists: a coded register holds the zero-based position in the list.
const QStringList &BaudItems();      // bt and Combt: "300" .. "115200", 12 entries
const QStringList &SensorItems();    // UP_speed1
const QStringList &StopItems();      // usart_stop
const QStringList &ParityItems();    // usart_PS
const QStringList &ProtocolItems();  // protocol
inline constexpr int UnsupportedBaudPos = 8;  // "43000": never left selected in bt
inline constexpr int FallbackBaudPos = 5;     // "9600"

enum class Command {
    Command8, Command20, Command7, Command10, Command11, Command35, Command65, Command55,
    Command2, Command26, Command24, Command36,
    Command19, Command22, Command21, Command6, Command9, Command34, Command64, Command60,
    Command27, Command3, Command59, Command13,
};

// Field contents at the moment of the click. List positions are -1 when nothing is selected.
struct FieldValues {
    QString Slaveaddr;
    QString fhGPRSaddr;
    QString SNEDTIME;
    QString tadjust;
    int bt = -1;
    int UP_speed1 = -1;
    int usart_stop = -1;
    int usart_PS = -1;
    QString protocolText;  // the editable combo's text; selected when it equals an entry
};

enum class ClearField { None, TC, fhGPRSaddr, tadjust, Module_T, UP_speed1, usart_stop, usart_PS, random_ID };

enum class RequestError { None, BadAddress, BadWholeNumber, BadOffset, NotSelected, BadStationAddress };

struct Request {
    RequestError error = RequestError::None;
    QString text;                  // hex text without CRC, e.g. "01 03 00 00 00 01"
    int replyKind = RK_Echo;
    ClearField clear = ClearField::None;
    QString clearText;             // what the cleared text box gets: "" or " "
};

// Request for a command; on error, text is empty and nothing may be changed or sent.
Request ComposeRequest(Command c, const FieldValues &f, const QLocale &locale);

// Message box text for an error: the address, whole-number and offset texts, or "请先选择\r\n".
QString ErrorMessage(RequestError e);

// Building blocks, exposed for tests.
// Decimal number with the locale's separator, blanks around ignored, rounded half to even.
std::optional<double> ReadNumber(const QString &text, const QLocale &locale);
std::optional<std::int64_t> ReadWholeNumber(const QString &text, const QLocale &locale);
// "00" in front of the upper-case hex (two's complement for negatives), last two characters.
QString ByteDigits(std::int64_t v);
std::optional<QString> StationPrefix(const QString &slaveaddr, const QLocale &locale);

// What a reply changes in the window. Unset members are left as they are.
struct ReplyUpdate {
    bool accepted = false;  // at least two bytes and a good CRC: log it
    std::optional<QString> TC, Module_T, tadjust, random_ID, fhGPRSaddr, SNEDTIME;
    std::optional<std::uint32_t> autosendenColor;  // 0x00BBGGRR
    std::optional<int> protocol, bt, UP_speed1, usart_stop, usart_PS;  // positions the list has
    bool resetOk = false;   // show "复位成功"
};

// Decodes one frame under ReplyKind. ReplyValue is the window's; it keeps its value when a
// step cannot be carried out. A frame whose function code has its top bit set is accepted
// (logged) but not decoded.
ReplyUpdate DecodeReply(int ReplyKind, const ByteFrame &frame, float &ReplyValue, const QLocale &locale);

// How a received frame (with its CRC) stands to a request (with or without it): the same
// station unless the request was a broadcast (the module answers those with its own address);
// then an answer of the same function with exactly the registers asked for, or the echo of the
// same register (its value is the caller's to compare), or the function's exception.
enum class ReplyFit { Answer, Refusal, Unrelated };
ReplyFit FitOfReply(const ByteFrame &request, const ByteFrame &reply);
// The name of a Modbus exception code, in the command line's words and the window's: the
// codes a module or a Modbus TCP gateway in front of it sends (01-06, 08, 0A, 0B); nullptr for
// any other.
struct ExceptionName {
    const char *english;
    const char *chinese;
};
const ExceptionName *ExceptionNameOf(int code);
// "异常应答: 功能 03, 代码 02 (非法数据地址)" for an exception reply.
QString ExceptionHint(const ByteFrame &reply);
// "校验错误: " and the bytes' hex text, cut after 64 bytes with "...".
QString CrcErrorHint(const ByteFrame &bytes);
// The module's own station addresses; 0 (broadcast) and 248-255 are no address of a module.
inline constexpr int MinStationAddress = 1, MaxStationAddress = 247;
// The offset the module can hold, in tenths.
inline constexpr int MinOffsetTenths = -128, MaxOffsetTenths = 127;

void byte_to_Integer(float &Nums, int a, int B);
// Shortest decimal text of v / 10 with the locale's separator: 253 -> "25.3", 250 -> "25".
QString ShowTenths(float v, const QLocale &locale);

} // namespace vn47p::device
