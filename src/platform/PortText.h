#pragma once
// What to tell a user about a port that another program is in the way of, in English for the
// command line (the window says the same in Chinese), and the shell quoting both use when they
// name a command to run.
#include "SerialLib.h"

#include <string>

namespace vn47p {

// A word for a POSIX shell: as it is when it holds only characters no shell treats specially,
// otherwise in single quotes (a single quote inside becoming '\'').
std::string ShellQuoted(const std::string &word);

// The command that removes a stale lock file: "rm -f PATH", PATH quoted for the shell.
std::string RemoveLockCommand(const std::string &lockFile);

// For a device that is SIO_R_BUSY: "the device is busy (program NAME, pid N)", with what is
// known of the holder; for a stale lock this user may not remove, the file and the command
// that removes it, to be run as root or with sudo.
std::string BusyText(const SioPortInfo &why);

// For a port that another program may be reading (SioSharing, or a read that failed with
// "Resource temporarily unavailable", EAGAIN, on a port that was said to be readable).
std::string OtherReaderText(const SioHolder &other = {});

// What is wrong with a text that should be a network port's URL (an entry of the ports folder,
// --device), in the command line's words or the window's: one table, so that both name each
// fault alike. text is what the system said where the file could not be read.
enum class Words { English, Chinese };
std::string BadUrlReason(NetworkUrlError error, const std::string &text, Words words);

// For SIO_R_BADURL: "the file PATH holds no network port: WHY; write one line
// tcp://HOST:PORT or modbus-tcp://HOST:PORT".
std::string BadUrlText(const SioPortInfo &why);

} // namespace vn47p
