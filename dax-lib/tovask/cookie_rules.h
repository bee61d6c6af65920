// Where a cookie belongs: domain and path matching as browsers do them
// (cookiejar.h), and whether a transfer runs over TLS.
#pragma once

#include "tovask/cookiejar.h"
#include "tovask/tovask.h"

// 1 when the transfer's address is fetched over TLS.
int Tovask_UsesTls(TovaskStruct *transfer);
