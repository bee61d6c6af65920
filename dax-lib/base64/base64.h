// Base64 encoding with the standard alphabet and '=' padding. Builds on dax-core.
#pragma once

#include <cstdint>

// The whole text and its terminator, or nothing: 0, out empty, unless size
// is at least length * 4 / 3 + 4.
int Base64_Encode(const void *bytes, int32_t length, char *out, int32_t size);
int Base64_EncodeString(const char *text, char *out, int32_t size);
// The alphabet's letter for the low six bits of value.
char Base64_EncodeSixBits(uint32_t value);
// The value of a Basic Authorization or Proxy-Authorization header:
// "Basic " and user:password in Base64. 0 when it does not fit size.
int Base64_BasicCredentials(const char *user, const char *password, char *out, int32_t size);
