// The Body phase: the answer's body taken from the socket (dechunked, under
// the speed limit, up to its end or the one the job gave it) and written to
// the output file or kept in memory. Only what the disk took counts as
// written.
#pragma once

#include "tovask/transfer_internal.h"

// One step of the Body phase.
void Body_Step(TovaskStruct *transfer, int32_t *complete);
// Whether the body has come to the end the job gave it (Tovask_SetBodyEnd).
bool Body_AtEnd(const TovaskStruct *transfer);
// Whether a chunked body's last chunk and trailer were read.
bool Body_ChunksEnded(const TovaskStruct *transfer);
