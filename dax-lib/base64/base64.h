// Base64 encoding with the standard alphabet and '=' padding.
#pragma once

#include <cstdint>

int Base64_Encode(const void *bytes, int32_t length, char *out, int32_t size);
int Base64_EncodeString(const char *text, char *out, int32_t size);
char Base64_EncodeSixBits(uint32_t value);
