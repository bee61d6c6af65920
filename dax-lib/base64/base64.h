// Base64 encoding with the standard alphabet and '=' padding. Builds on dax-core.
#pragma once

#include <cstdint>

int Base64_Encode(const void *bytes, int32_t length, char *out, int32_t size);
int Base64_EncodeString(const char *text, char *out, int32_t size);
char Base64_EncodeSixBits(uint32_t value);
// The value of a Basic Authorization or Proxy-Authorization header:
// "Basic " and user:password in Base64. 0 when it does not fit size.
int Base64_BasicCredentials(const char *user, const char *password, char *out, int32_t size);
