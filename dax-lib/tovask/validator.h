// What an output file keeps of the resource it came from, in extended
// attributes: its address, and in the ETag attribute, while it is partial,
// "partial " and the validator it began with (a strong ETag, else the
// Last-Modified date), sent as If-Range by a resume; its modification time
// is its own. Once it is whole: the server's Last-Modified as its time and
// its ETag, which timestamping (-N) compares; no partial file ever carries
// them, so it is never taken for the server's whole file. One attribute
// changes at the end, in place: removing one would free an attribute block,
// which is slow where freed blocks are discarded. The calls take and give facts; the transfer
// applies them. Builds on the file module and the header parsers (internet).
#pragma once

#include <cstdint>

#include "file/file.h"

#define TOVASK_ATTRIBUTE_URL "user.xdg.origin.url" // the freedesktop convention
#define TOVASK_ATTRIBUTE_ETAG "user.tovask.etag"   // whole: the ETag ("" none)
#define TOVASK_PARTIAL_MARK "partial " // in the ETag attribute, before a partial file's validator

#define VALIDATOR_SIZE 1024

// A version of a resource, as an answer or a file tells it.
typedef struct ValidatorFactsStruct {
    char validator[VALIDATOR_SIZE]; // a strong ETag, else the Last-Modified date; "": none
    int32_t is_etag;                // the validator is the ETag
    int64_t modified;               // Last-Modified, seconds since 1970; 0: none
} ValidatorFactsStruct;

// The facts of an answer's ETag and Last-Modified values (either null).
void Validator_FromAnswer(const char *etag, const char *last_modified, ValidatorFactsStruct *facts);
// Whether an answer is of the version a request's If-Range named (sent):
// its ETag equals it when it is an ETag, else its Last-Modified is its date.
// True when nothing was sent or the answer names nothing to compare (a
// server that ignores If-Range and sends another ETag is caught; one that
// sends none cannot be).
bool Validator_Matches(const char *sent, const char *etag, const char *last_modified);
// The open output file begins a body: it says where it came from (the
// address without its user information, and unless full without its query
// and fragment) and, when mark is set, that it is partial, with the
// validator it began with ("" none). A file system without attributes
// refuses both; nothing else is changed.
void Validator_MarkPartial(FileStruct *file, const char *address, bool full, const char *validator,
                           bool mark);
// The partial mark alone, on a file begun unmarked that ends unfinished.
void Validator_MarkUnfinished(FileStruct *file, const char *validator);
// The open output file is whole: it takes the resource's time, and its ETag
// in place of its partial mark.
void Validator_MarkComplete(FileStruct *file, const ValidatorFactsStruct *facts);
// 1 when the file at path carries the partial mark.
int Validator_IsPartial(FileStruct *file, const char *path);
// 1 when the file at path says it came from address (its origin attribute,
// kept whole or without query), 0 when another or none.
int Validator_CameFrom(FileStruct *file, const char *path, const char *address);
// The validator a file on disk keeps for a resume (facts of the file as
// File_GetFactsOfBytes read them): its partial mark's, else its ETag
// attribute, else (a file this program began, or one on a file system
// without attributes) its modification time as an HTTP date. *out empty:
// none to offer.
void Validator_ReadFile(FileStruct *file, const char *path, const FileFactsStruct *facts,
                        ValidatorFactsStruct *out);
// The strong ETag a whole file keeps; 0 when it keeps none.
int Validator_ReadEtag(FileStruct *file, const char *path, char *etag, int32_t size);
