/*
 * Turns the findings of a port check into sentences for the user. BusyText, OtherReaderText and
 * BadUrlText build whole messages; they share holderText for naming a process, RemoveLockCommand
 * for a command that can be pasted into a shell, and BadUrlReason for the wording of URL faults.
 * The functions keep no state and touch no device or file, so a message is only as current as the
 * SioPortInfo or SioHolder passed in.
 */
#include "PortText.h"

namespace vn47p {

namespace {

// A list of what is allowed rather than of what is special: a character left out, such as "~" or a
// byte of UTF-8 text, merely gets quoted. The empty word is not plain, since unquoted it would
// vanish from the command.
bool plainWord(const std::string &word) {
    if (word.empty())
        return false;
    for (unsigned char c : word) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                        c == '.' || c == '_' || c == '-' || c == '+' || c == ',' || c == ':' || c == '@' || c == '%';
        if (!ok)
            return false;
    }
    return true;
}

// Empty when no pid is known, even if a name is; callers test for that to leave out the
// parentheses.
std::string holderText(const SioHolder &h) {
    if (h.pid <= 0)
        return {};
    return h.name.empty() ? "pid " + std::to_string(h.pid) : "program " + h.name + ", pid " + std::to_string(h.pid);
}

} // namespace

std::string ShellQuoted(const std::string &word) {
    if (plainWord(word))
        return word;
    std::string out = "'";
    for (char c : word) {
        // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
        // added and the quoting reopened: it's becomes 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string RemoveLockCommand(const std::string &lockFile) { return "rm -f " + ShellQuoted(lockFile); }

// Goes from the most specific finding to the least. A stale lock comes first, then a lock file
// with a host, then one without; the last text serves when no lock file is named. The host must be
// tested before the bare lock file, or a lock of another machine would be described as naming no
// process.
std::string BusyText(const SioPortInfo &why) {
    const std::string holder = holderText({why.holderPid, why.holderName});
    if (!why.staleLock.empty()) {
        return "the device is busy: the lock file " + why.staleLock + " was left by a program that has ended" +
               (holder.empty() ? std::string() : " (" + holder + ")") +
               "; remove it as root, or with sudo: " + RemoveLockCommand(why.staleLock);
    }
    if (!why.lockFile.empty() && !why.lockHost.empty()) {
        return "the device is busy: the lock file " + why.lockFile + " was made on another machine, " + why.lockHost +
               (holder.empty() ? std::string() : " (" + holder + " there)") +
               ", whose process cannot be seen from here; if nothing there uses the port any more, remove it: " +
               RemoveLockCommand(why.lockFile);
    }
    if (!why.lockFile.empty()) {
        return "the device is busy: the lock file " + why.lockFile +
               " names no process (it is empty or unreadable), so it counts as held until it is " +
               std::to_string(UnreadableLockStaleMs / 1000) +
               " s old; if no program uses the port, remove it: " + RemoveLockCommand(why.lockFile);
    }
    return "the device is busy (" + (holder.empty() ? std::string("another program holds it") : holder) + ")";
}

std::string OtherReaderText(const SioHolder &other) {
    const std::string holder = holderText(other);
    return "another program may be reading the port" + (holder.empty() ? std::string() : " (" + holder + ")") +
           ", taking the module's replies before they are read here; close that program";
}

// text matters only for NetworkUrlError::None, which here means that the file could not be read;
// the other errors have fixed wording. The switch has no default, so a compiler that warns about
// unhandled enumerators can point out a newly added one.
std::string BadUrlReason(NetworkUrlError error, const std::string &text, Words words) {
    const bool en = words == Words::English;
    switch (error) {
    case NetworkUrlError::Scheme:
        return en ? "it does not begin with tcp:// or modbus-tcp://" : "应以 tcp:// 或 modbus-tcp:// 开头";
    case NetworkUrlError::Host:
        return en ? "the host is no host name, IPv4 address or [IPv6] address" : "主机名或地址无效";
    case NetworkUrlError::Port: return en ? "the port is not a number from 1 to 65535" : "端口号应为 1-65535";
    case NetworkUrlError::Extra:
        return en ? "something follows the port (a path, blanks, a second line)"
                  : "端口号后不应有其他内容 (路径, 空格, 第二行)";
    case NetworkUrlError::Empty: return en ? "it is empty" : "文件是空的";
    case NetworkUrlError::TooLong:
        return en ? "it is longer than one line of a URL" : "文件比一行网址长得多";
    case NetworkUrlError::None: break;
    }
    if (text.empty())
        return en ? "it cannot be read" : "无法读取";
    return (en ? "it cannot be read (" : "无法读取 (") + text + ")";
}

std::string BadUrlText(const SioPortInfo &why) {
    return "the file " + why.device + " holds no network port: " + BadUrlReason(why.badUrl, why.text, Words::English) +
           "; write one line tcp://HOST:PORT or modbus-tcp://HOST:PORT";
}

} // namespace vn47p
