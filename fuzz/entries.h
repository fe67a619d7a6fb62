#pragma once
// Entry points shared by the libFuzzer targets and the regression test that replays kept
// inputs: each takes one input, runs it through the code under test, and aborts with a
// message on stderr when a property that must always hold is broken.
#include <cstddef>
#include <cstdint>

namespace vn47p::fuzz {

int EntryHexText(const std::uint8_t *data, std::size_t size);
int EntryNumberList(const std::uint8_t *data, std::size_t size);
int EntryCheckCrc(const std::uint8_t *data, std::size_t size);
int EntryDecodeReply(const std::uint8_t *data, std::size_t size);
int EntryComposeRequest(const std::uint8_t *data, std::size_t size);
int EntryCommPoll(const std::uint8_t *data, std::size_t size);
int EntryFrameSplitter(const std::uint8_t *data, std::size_t size);
int EntryConversation(const std::uint8_t *data, std::size_t size);

struct NamedEntry {
    const char *target;  // the fuzz target's name, also its corpus and regression folder
    int (*run)(const std::uint8_t *, std::size_t);
};

inline constexpr NamedEntry Entries[] = {
    {"fuzz_hex_text", EntryHexText},
    {"fuzz_number_list", EntryNumberList},
    {"fuzz_check_crc", EntryCheckCrc},
    {"fuzz_decode_reply", EntryDecodeReply},
    {"fuzz_compose_request", EntryComposeRequest},
    {"fuzz_comm_poll", EntryCommPoll},
    {"fuzz_frame_splitter", EntryFrameSplitter},
    {"fuzz_conversation", EntryConversation},
};

} // namespace vn47p::fuzz
