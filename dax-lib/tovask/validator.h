// What an output file keeps of the resource it came from. While it is
// partial: the address and the validator it began with (a strong ETag, else
// the Last-Modified date), sent as If-Range by a resume, in extended
// attributes; its modification time is its own. Once it is whole: the
// server's Last-Modified as its time and its ETag, which timestamping (-N)
// compares; no partial file ever carries them, so it is never taken for the
// server's whole file. Builds on the file module.
#pragma once

#include "file/file.h"
#include "tovask/tovask.h"

#define TOVASK_ATTRIBUTE_URL "user.xdg.origin.url"     // the freedesktop convention
#define TOVASK_ATTRIBUTE_ETAG "user.tovask.etag"       // "": the server gave no validator
#define TOVASK_ATTRIBUTE_PARTIAL "user.tovask.partial" // the file is not whole: its validator

// After a final header whose body goes to the output file: its
// Last-Modified becomes the file's time, and a body that begins the file
// gives the validator and the resource's size.
void Validator_TakeResponse(TovaskStruct *transfer);
// After the output file opened for a body that begins it: its attributes
// say where it came from, that it is partial, and which validator it has.
void Validator_MarkFile(TovaskStruct *transfer);
// The open output file is whole: it takes the resource's time and ETag, and
// loses its partial mark.
void Validator_MarkComplete(TovaskStruct *transfer);
// Before a resume of a file found on disk, when this run has no validator:
// the validator of its partial mark, else its ETag attribute, else (a file
// this program began, or one on a file system without attributes) its
// modification time as an HTTP date.
void Validator_ReadFile(TovaskStruct *transfer, const FileFactsStruct *facts);
// Whether the answer is of the resource the request's If-Range named: its
// ETag equals the validator when that is an ETag, else its Last-Modified is
// the validator's date. True when no validator was sent or the answer names
// none to compare (a server that ignores If-Range and sends another ETag is
// caught; one that sends none cannot be).
bool Validator_AnswerMatches(TovaskStruct *transfer);
// The strong ETag the output file keeps; 0 when it keeps none.
int Validator_ReadEtag(TovaskStruct *transfer, char *etag, int32_t size);
