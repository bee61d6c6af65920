// A whole transfer against a peer that answers with the fuzzed bytes, split
// into writes of a fuzzed size: the step loop must end, and only the output
// file in the transfer's temporary directory may be written.
#include "transfer_peer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    TovaskStruct *transfer = nullptr;
    Tovask_Create(&transfer);
    TransferPeer_Run(transfer, std::string((const char *)data + 1, size - 1), data[0] ? data[0] : 1,
                     [](const std::string &) { return PEER_ANSWER; });
    return 0;
}
