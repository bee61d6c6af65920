// The Header phase: the answer's head read from the socket up to its empty
// line (never a body byte), parsed, and the answer judged: what the run
// does with it next (its body, a redirect, starting the file again, a
// failure with its reason).
#pragma once

#include "tovask/transfer_internal.h"

// One step of the Header phase.
void Head_Step(TovaskStruct *transfer);
