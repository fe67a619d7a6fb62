// Kept apart from the rest: <asm/termbits.h> and <termios.h> cannot share a translation unit.
#include "PtyPort.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace vn47p::sim {

ToolLine readToolLine(int masterFd) {
    ToolLine line;
    struct termios2 t {};
    if (ioctl(masterFd, TCGETS2, &t) != 0)
        return line;
    line.known = true;
    line.baud = t.c_ospeed;
    line.twoStopBits = (t.c_cflag & CSTOPB) != 0;
    line.eightDataBits = (t.c_cflag & CSIZE) == CS8;
    line.raw = (t.c_lflag & (ICANON | ECHO)) == 0;
    return line;
}

} // namespace vn47p::sim
