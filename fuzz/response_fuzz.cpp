// The header tokenizer and the response interpreter on a header block.
#include "tovask/tovask.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string block((const char *)data, size);
    TovaskStruct *transfer = nullptr;
    Tovask_Create(&transfer);
    Tovask_SetUrl(transfer, "http://fuzz.example/dir/page");
    // The URL and header phase are set first so the block is read as a response's headers.
    Tovask_SetPhase(transfer, TOVASK_PHASE_HEADER);
    Tovask_ParseResponse(transfer, block.c_str(), (int32_t)block.size());
    char request[TOVASK_REQUEST_SIZE];
    // The next request is composed from what the response left behind.
    Tovask_ComposeRequest(transfer, request, sizeof request);
    // Nothing a server says may add a line to the next request.
    std::string text(request);
    size_t lines = 0;
    // Every line feed must follow a carriage return; a bare one, or one at the start, traps.
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
        if (at == 0 || text[at - 1] != '\r')
            __builtin_trap();
        else
            lines++;
    (void)lines;
    HeaderTokenizerStruct *tokenizer = nullptr;
    HeaderTokenizer_Create(&tokenizer);
    HeaderTokenizer_SetText(tokenizer, block.c_str());
    char *name, *value;
    for (int more = HeaderTokenizer_First(tokenizer, &name, &value); more;
         more = HeaderTokenizer_Next(tokenizer, &name, &value)) {
        char out[64];
        // Each header value is searched for a path parameter into a small buffer.
        Header_GetParameter(value, "path", out, sizeof out);
    }
    HeaderTokenizer_Delete(&tokenizer);
    Tovask_Delete(&transfer);
    return 0;
}
