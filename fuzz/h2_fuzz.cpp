// A whole transfer over HTTP/2 (prior knowledge) against a peer that sends
// its SETTINGS and then the fuzzed bytes as its frames, split into writes of
// a fuzzed size: the step loop must end, the connection's thread with it,
// and only the output file in the transfer's temporary directory may be
// written.
#include "transfer_peer.h"

namespace {

const std::string PREFACE = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// The client's frames after its preface hold a HEADERS frame (its request).
bool RequestHeard(const std::string &heard) {
    for (size_t at = PREFACE.size(); at + 9 <= heard.size();) {
        size_t length = ((size_t)(unsigned char)heard[at] << 16) |
                        ((size_t)(unsigned char)heard[at + 1] << 8) |
                        (size_t)(unsigned char)heard[at + 2];
        if (heard[at + 3] == 1)
            return true;
        at += 9 + length;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    // The server's preface (an empty SETTINGS frame), then the fuzzed frames.
    std::string answer =
        std::string("\0\0\0\4\0\0\0\0\0", 9) + std::string((const char *)data + 1, size - 1);
    TovaskStruct *transfer = nullptr;
    Tovask_Create(&transfer);
    Tovask_SetHttp2(transfer, TOVASK_HTTP2_PRIOR);
    TransferPeer_Run(transfer, answer, data[0] ? data[0] : 1, [](const std::string &heard) {
        // Anything but HTTP/2's preface (the check for a TLS server) is
        // closed at once; the answer's frames go to an open stream.
        size_t compared = std::min(heard.size(), PREFACE.size());
        if (heard.compare(0, compared, PREFACE, 0, compared) != 0)
            return PEER_CLOSE;
        return RequestHeard(heard) ? PEER_ANSWER : PEER_WAIT;
    });
    return 0;
}
