#pragma once
// How one request to the module ended: what the conversation on the line tells its host, and
// what the line's health counts.

namespace vn47p::device {

enum class Outcome {
    Reply,       // the frame that answers it (an echo equal to the request for a write)
    Refused,     // an exception reply
    Mismatch,    // a write echo with another value than the one written, or an answer of the
                 // station and function asked whose length fits no answer to the request
    NoReply,     // nothing that answers it within the wait
    Spoiled,     // bytes that make no frame ended the wait: the module answered, garbled
    CannotTell,  // a reply and an automatic frame could not be told apart, even when asked again
    NotSent,     // the serial layer did not take the request
    Dropped,     // the port was closed (or reopened) before it ended
};

} // namespace vn47p::device
