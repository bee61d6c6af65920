// What a partial output file keeps of the resource it began from, so that
// a resume continues only that resource: the validator sent as If-Range
// (a strong ETag, else the Last-Modified date), the resource's size, and,
// on the file itself, its modification time (Last-Modified) and extended
// attributes (the address, and the ETag). Builds on the file module.
#pragma once

#include "file/file.h"
#include "tovask/tovask.h"

#define TOVASK_ATTRIBUTE_URL "user.xdg.origin.url" // the freedesktop convention
#define TOVASK_ATTRIBUTE_ETAG "user.tovask.etag"   // "": the server gave no validator

// After a final header whose body goes to the output file: its
// Last-Modified becomes the file's time, and a body that begins the file
// gives the validator and the resource's size.
void Validator_TakeResponse(TovaskStruct *transfer);
// After the output file opened for a body that begins it: its attributes
// say where it came from and which validator it has.
void Validator_MarkFile(TovaskStruct *transfer);
// After every write or resize: the file keeps the resource's time.
void Validator_KeepTime(TovaskStruct *transfer);
// Before a resume of a file found on disk, when this run has no validator:
// the ETag attribute, else (a file this program began, or one on a file
// system without attributes) its modification time as an HTTP date.
void Validator_ReadFile(TovaskStruct *transfer, const FileFactsStruct *facts);
// Whether the answer is of the resource the request's If-Range named: its
// ETag equals the validator when that is an ETag, else its Last-Modified is
// the validator's date. True when no validator was sent or the answer names
// none to compare (a server that ignores If-Range and sends another ETag is
// caught; one that sends none cannot be).
bool Validator_AnswerMatches(TovaskStruct *transfer);
// The strong ETag the output file keeps; 0 when it keeps none.
int Validator_ReadEtag(TovaskStruct *transfer, char *etag, int32_t size);
