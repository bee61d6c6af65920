// The steps the phases share: failing with a reason, starting the file
// again, taking a kept connection's place, and writing what the body holds.
#include "tovask/steps.h"
#include "tovask/tovask.h"
#include "tovask/validator.h"

#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

#include <cerrno>
#include <cstring>
#include <vector>

// ---- Failing ---------------------------------------------------------------

void Steps_Fail(TovaskStruct *transfer, int32_t code) {
    Tovask_SaveReceived(transfer);
    transfer->error_code = code;
    Tovask_SetPhase(transfer, TOVASK_PHASE_CLEANUP);
}

// Fails with the reason in words, for the job's error line.
void Steps_FailBecause(TovaskStruct *transfer, int32_t code, const char *reason) {
    Tovask_SetFailureText(transfer, reason);
    Steps_Fail(transfer, code);
}

int Tovask_FailBecause(TovaskStruct *transfer, int32_t code, const char *reason) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    Steps_FailBecause(transfer, code, reason);
    return 1;
}

int Tovask_ClearFailure(TovaskStruct *transfer) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    transfer->error_code = 0;
    Tovask_SetFailureText(transfer, nullptr);
    return 1;
}

// Fails with an error line that names the address.
void Steps_FailWithError(TovaskStruct *transfer, int32_t code, const char *message) {
    DEBUG_ERROR("%s [%~s]\n", message, transfer->url->text);
    Steps_Fail(transfer, code);
}

// A socket operation failed: the system's reason for it, or an HTTP/2
// stream's own (a reset stream, a broken connection).
void Steps_FailSocket(TovaskStruct *transfer) {
    const char *text = Socket_GetLastErrorText(transfer->socket);
    bool stream = Socket_IsHttp2(transfer->socket) && text[0];
    Steps_FailBecause(transfer, TOVASK_ERROR_SOCKET,
                      !stream &&
                              Socket_GetLastError(transfer->socket) == SOCKET_ERROR_CONNECTION_RESET
                          ? "Connection reset"
                      : text[0] ? text
                                : "Connection failed");
}

void Steps_Moved(TovaskStruct *transfer) {
    transfer->last_progress = Platform_GetMonotonicSeconds();
}

// A peer that moves no byte for the read timeout fails the transfer.
void Steps_CheckStalled(TovaskStruct *transfer) {
    int32_t read_timeout = 0, write_timeout = 0;
    Socket_GetTimeouts(transfer->socket, &read_timeout, &write_timeout);
    double idle = Platform_GetMonotonicSeconds() - transfer->last_progress;
    if (idle * 1000 > read_timeout) {
        char reason[64];
        String_Format(reason, sizeof reason, "No data for %d s", (int)(read_timeout / 1000));
        Steps_FailBecause(transfer, TOVASK_ERROR_SOCKET, reason);
    }
}

void Steps_CloseSocket(TovaskStruct *transfer) {
    if (Socket_IsOpen(transfer->socket))
        Socket_Close(transfer->socket);
}

int32_t Steps_PeerPort(TovaskStruct *transfer) {
    return (int32_t)(transfer->proxied ? transfer->proxy->port : transfer->url->port);
}

// A kept connection may have been closed by the server while it waited:
// when it fails before the first byte of the answer, the request goes again
// on a new connection of this run's own.
bool Steps_AgainOnNewConnection(TovaskStruct *transfer) {
    if (!transfer->attempt.reused || transfer->response_header_length != 0)
        return false;
    transfer->attempt.reused = 0;
    transfer->attempt.reuse_failed = 1;
    Steps_CloseSocket(transfer);
    transfer->attempt.request_sent = 0;
    // Taken by its name, the kept connection left the name unresolved.
    Tovask_SetPhase(transfer,
                    transfer->host.count > 0 ? TOVASK_PHASE_CONNECT : TOVASK_PHASE_LOOKUP);
    return true;
}

// The partial file does not belong to what the server now sends (it
// changed, or the file is longer than it): the file starts again from its
// first byte, never spliced.
void Steps_SayStartingAgain(TovaskStruct *transfer, const char *reason) {
    DEBUG_ERROR("%s, starting the file again [%~s]\n", reason, transfer->url->text);
}

// Drops this answer and its connection; the run starts over from Startup,
// which makes the request anew and forgets the bytes held.
static void AskAgain(TovaskStruct *transfer) {
    transfer->attempt.buffer_held = 0; // nothing of this answer is written meanwhile
    transfer->response.range_start = transfer->response.range_end = transfer->range_asked = 0;
    transfer->resume_from = 0;
    Steps_CloseSocket(transfer);
    Tovask_SetPhase(transfer, TOVASK_PHASE_QUEUED);
}

void Steps_StartAgain(TovaskStruct *transfer, const char *reason) {
    Steps_SayStartingAgain(transfer, reason);
    transfer->resume = 0;
    transfer->resource_size = 0;
    Tovask_SetValidator(transfer, nullptr);
    if (File_IsOpen(transfer->file))
        File_Close(transfer->file);
    AskAgain(transfer);
}

int Tovask_AskAgain(TovaskStruct *transfer) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    AskAgain(transfer);
    return 1;
}

// The file on disk is the whole resource: it is opened (never truncated)
// so its bytes can be hashed, and nothing is written.
void Steps_KeepWholeFile(TovaskStruct *transfer) {
    if (!File_OpenBytes(transfer->file, transfer->output_path, STEPS_RESUME_FILE_FLAGS)) {
        Steps_Fail(transfer, TOVASK_ERROR_FILE);
        return;
    }
    transfer->attempt.complete_on_disk = 1;
    transfer->attempt.keep_body = 0;
    transfer->response.content_length = 0;
    transfer->response.length_known = 1;
    Tovask_SetPhase(transfer, TOVASK_PHASE_EVALUATE);
}

// A body begun unmarked that ends unfinished (a failure, a stop) is marked
// before its file closes.
void Steps_MarkUnfinished(TovaskStruct *transfer) {
    if (!transfer->attempt.mark_pending || !File_IsOpen(transfer->file))
        return;
    transfer->attempt.mark_pending = 0;
    Validator_MarkUnfinished(transfer->file, transfer->validator ? transfer->validator : "");
}

// Keeps why the output file could not be opened or written (errno error),
// unless the run already has a reason: the first one stands.
void Steps_KeepWriteFailure(TovaskStruct *transfer, int error) {
    if (transfer->failure)
        return;
    std::vector<char> reason(TOVASK_WRITE_FAILURE_SIZE);
    Tovask_DescribeWriteFailure(transfer->output_path, error, reason.data(),
                                (int32_t)reason.size());
    Tovask_SetFailureText(transfer, reason.data());
}

// Writes the held bytes to the file. Only what the disk took counts as
// written: on a failure the rest stays held (so the body's written end never
// passes the file's), the file is closed (marked unfinished) so nothing
// tries them again, and the reason is kept; false then.
bool Steps_WriteHeldBytes(TovaskStruct *transfer) {
    int32_t wrote = 0;
    uint32_t held = transfer->attempt.buffer_held;
    int ok = File_Write(transfer->file, transfer->buffer, (int32_t)held, &wrote);
    int error = errno;
    uint32_t took = wrote > 0 ? (uint32_t)wrote : 0;
    if (took > 0 && took < held)
        memmove(transfer->buffer, transfer->buffer + took, held - took);
    transfer->attempt.buffer_held = held - took;
    if (ok)
        return true;
    Steps_MarkUnfinished(transfer);
    File_Close(transfer->file);
    Steps_KeepWriteFailure(transfer, error);
    return false;
}

int Tovask_SaveReceived(TovaskStruct *transfer) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    if (!transfer->output_path || !File_IsOpen(transfer->file))
        return 1;
    Steps_MarkUnfinished(transfer); // its callers end the run unfinished
    if (transfer->attempt.buffer_held == 0 || Steps_WriteHeldBytes(transfer))
        return 1;
    if (transfer->error_code == 0)
        transfer->error_code = TOVASK_ERROR_FILE;
    return 0;
}
