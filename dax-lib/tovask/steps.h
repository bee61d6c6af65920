// The steps the phase machine's files share (steps.cpp): the driver
// (driver.cpp: connection, request, redirects, the end of a run), the
// answer's head (head.cpp) and its body (body.cpp) call them; they call
// none of those. Only the transfer module's files include this; everyone
// else goes through tovask.h.
#pragma once

#include "file/file.h"
#include "tovask/transfer_internal.h"

// The flags of an output file opened without truncating it.
constexpr uint32_t STEPS_RESUME_FILE_FLAGS =
    FILE_WRITE | FILE_BINARY | FILE_CREATE | FILE_PERMIT_WRITE;

// Ends the run with this error code (held bytes written first); the
// transfer goes to its clean-up.
void Steps_Fail(TovaskStruct *transfer, int32_t code);
// Fails with the reason in words, for the job's error line.
void Steps_FailBecause(TovaskStruct *transfer, int32_t code, const char *reason);
// Fails with an error line that names the address.
void Steps_FailWithError(TovaskStruct *transfer, int32_t code, const char *message);
// A socket operation failed: fails with the system's reason, or an HTTP/2
// stream's own.
void Steps_FailSocket(TovaskStruct *transfer);
// Notes that a byte moved now (the stall check counts from it).
void Steps_Moved(TovaskStruct *transfer);
// Fails the transfer when its peer moved no byte for the read timeout.
void Steps_CheckStalled(TovaskStruct *transfer);
// A reused connection that failed before its answer began: the request
// goes again on a new one (true), else false and nothing changed.
bool Steps_AgainOnNewConnection(TovaskStruct *transfer);
// The port the connection goes to: the proxy's, or the address's own.
int32_t Steps_PeerPort(TovaskStruct *transfer);
// Says on the error line that the file starts again, and why.
void Steps_SayStartingAgain(TovaskStruct *transfer, const char *reason);
// The partial file is not of what the server sends now: says why, drops
// the validator and the answer, and the run starts over from byte 0.
void Steps_StartAgain(TovaskStruct *transfer, const char *reason);
// The file on disk is the whole resource: it is opened, never truncated,
// so its bytes can be hashed, and the run goes on to its evaluation.
void Steps_KeepWholeFile(TovaskStruct *transfer);
// Closes the record's connection, if open.
void Steps_CloseSocket(TovaskStruct *transfer);
// A body begun unmarked that ends unfinished gets the partial mark before
// its file closes.
void Steps_MarkUnfinished(TovaskStruct *transfer);
// Keeps why the output file could not be opened or written (errno error),
// unless the run already has a reason: the first one stands.
void Steps_KeepWriteFailure(TovaskStruct *transfer, int error);
// Writes the held bytes to the file. Only what the disk took counts as
// written: on a failure the rest stays held, the file is closed (marked
// unfinished) and the reason kept; false then.
bool Steps_WriteHeldBytes(TovaskStruct *transfer);
