// The validators of output files, read and written as facts.
#include "tovask/validator.h"

#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"
#include "internet/internet.h"

#include <string>
#include <vector>

// A validator may go into a request line: printable ASCII only.
static bool Printable(const char *text) {
    // Stops at the terminator, so an empty string passes; any byte below space or above tilde
    // fails it, including every byte of a UTF-8 sequence.
    for (; *text; text++)
        if ((unsigned char)*text < 0x20 || (unsigned char)*text > 0x7E)
            return false;
    return true;
}

// Only an unprefixed ETag is strong: a weak one begins with W/, so its first byte is not a quote.
// The text must hold both quotes and fit in VALIDATOR_SIZE with its terminator. For example, "abc"
// in quotes (length 5) passes, and W/ followed by "abc" in quotes fails.
static bool IsStrongEtag(const char *etag) {
    int32_t length = String_Length(etag);
    return length >= 2 && length < VALIDATOR_SIZE && etag[0] == '"' && etag[length - 1] == '"' &&
           Printable(etag);
}

// A null validator stores "" and clears is_etag, so is_etag is 1 only when there is text; modified
// is left for the caller to set.
static void Set(ValidatorFactsStruct *facts, const char *validator, bool is_etag) {
    String_CopyN(facts->validator, validator ? validator : "", VALIDATOR_SIZE);
    facts->is_etag = validator && is_etag ? 1 : 0;
}

void Validator_FromAnswer(const char *etag, const char *last_modified,
                          ValidatorFactsStruct *facts) {
    // Reset first, so a missing or unparsable Last-Modified leaves 0, meaning none.
    facts->modified = 0;
    // The date is dropped as a validator text when it does not parse, is not printable or would
    // not fit. Its parsed time stays in modified even when the text is then dropped for being
    // unprintable or too long.
    if (!last_modified || !Header_ParseHttpDate(last_modified, &facts->modified) ||
        !Printable(last_modified) || String_Length(last_modified) >= VALIDATOR_SIZE)
        last_modified = nullptr;
    // A strong ETag wins. A weak or unusable one falls back to the date, which may itself be null
    // and then gives an empty validator.
    if (etag && IsStrongEtag(etag))
        Set(facts, etag, true);
    else
        Set(facts, last_modified, false);
}

bool Validator_Matches(const char *sent, const char *etag, const char *last_modified) {
    if (!sent || !sent[0])
        return true;
    // An ETag is recognised by an opening quote or a W/ prefix, and anything else is read as an
    // HTTP date; a weak value sent is compared as plain text with the answer's ETag.
    bool is_etag = sent[0] == '"' || (sent[0] == 'W' && sent[1] == '/');
    const char *value = is_etag ? etag : last_modified;
    // An answer lacking the header of the sent kind cannot contradict the request, so it passes.
    if (!value)
        return true;
    if (is_etag)
        return String_Equals(value, sent) != 0;
    // Dates compare as parsed seconds, not as text, so two spellings of one instant match; an
    // unparsable date on either side is no match.
    int64_t answered = 0, named = 0;
    return Header_ParseHttpDate(value, &answered) && Header_ParseHttpDate(sent, &named) &&
           answered == named;
}

// The address without its user information (a password is never stored)
// and, unless full, without its query and fragment, where access tokens and
// presigned signatures travel.
static std::string OriginOf(const char *address, bool full) {
    std::vector<char> text((size_t)String_Length(address) + 1);
    Url_HideCredentials(address, nullptr, text.data(), (int32_t)text.size());
    std::string origin = text.data();
    return full ? origin : origin.substr(0, origin.find_first_of("?#"));
}

void Validator_MarkUnfinished(FileStruct *file, const char *validator) {
    if (!File_IsOpen(file))
        return;
    // The mark is the prefix followed by the validator; a null validator leaves the bare prefix,
    // which still reads as partial.
    std::string mark = std::string(TOVASK_PARTIAL_MARK) + (validator ? validator : "");
    File_SetAttribute(file, TOVASK_ATTRIBUTE_ETAG, mark.c_str());
}

void Validator_MarkPartial(FileStruct *file, const char *address, bool full, const char *validator,
                           bool mark) {
    if (!File_IsOpen(file))
        return;
    // The origin is written whether or not the file is marked; Validator_ReadFile later takes its
    // presence as a sign that this program began the file.
    File_SetAttribute(file, TOVASK_ATTRIBUTE_URL, OriginOf(address, full).c_str());
    if (mark)
        Validator_MarkUnfinished(file, validator);
    else
        File_SetAttribute(file, TOVASK_ATTRIBUTE_ETAG, nullptr); // of an earlier whole file
}

void Validator_MarkComplete(FileStruct *file, const ValidatorFactsStruct *facts) {
    if (!File_IsOpen(file))
        return;
    // Without an ETag "": the time, when the server gave one, is the validator.
    File_SetAttribute(file, TOVASK_ATTRIBUTE_ETAG, facts->is_etag ? facts->validator : "");
    // A zero time means none and leaves the file's own modification time.
    if (facts->modified > 0)
        File_SetModifiedTime(file, facts->modified);
}

int Validator_IsPartial(FileStruct *file, const char *path) {
    // Only the start of the attribute is compared with the mark, so a short buffer is used.
    char mark[16];
    return File_GetAttributeOfBytes(file, path, TOVASK_ATTRIBUTE_ETAG, mark,
                                    (int32_t)sizeof mark) &&
                   String_StartsWith(mark, TOVASK_PARTIAL_MARK)
               ? 1
               : 0;
}

int Validator_CameFrom(FileStruct *file, const char *path, const char *address) {
    std::vector<char> kept(URL_TEXT_MAX + 1);
    if (!File_GetAttributeOfBytes(file, path, TOVASK_ATTRIBUTE_URL, kept.data(),
                                  (int32_t)kept.size()))
        return 0;
    return OriginOf(address, false) == kept.data() || OriginOf(address, true) == kept.data();
}

// The attribute is read into the caller's buffer and then refused unless strong, so a partial mark
// or the "" of no ETag gives 0; the buffer may still hold what was read.
int Validator_ReadEtag(FileStruct *file, const char *path, char *etag, int32_t size) {
    return File_GetAttributeOfBytes(file, path, TOVASK_ATTRIBUTE_ETAG, etag, size) &&
                   IsStrongEtag(etag)
               ? 1
               : 0;
}

void Validator_ReadFile(FileStruct *file, const char *path, const FileFactsStruct *facts,
                        ValidatorFactsStruct *out) {
    // Room for the mark's prefix ahead of a full-size validator.
    char kept[VALIDATOR_SIZE + 16];
    // The disk time is copied first, and Set then clears only the validator, so every early return
    // starts from an empty one.
    out->modified = facts->modified;
    Set(out, nullptr, false);
    bool attribute =
        File_GetAttributeOfBytes(file, path, TOVASK_ATTRIBUTE_ETAG, kept, (int32_t)sizeof kept);
    // A partial file offers what it began with: a strong ETag, else any nonempty printable text,
    // which is taken as a date. is_etag follows strength.
    if (attribute && String_StartsWith(kept, TOVASK_PARTIAL_MARK)) {
        const char *begun = kept + String_Length(TOVASK_PARTIAL_MARK);
        bool strong = IsStrongEtag(begun);
        Set(out, strong || (begun[0] && Printable(begun)) ? begun : nullptr, strong);
        return;
    }
    // A whole file's own strong ETag.
    if (attribute && IsStrongEtag(kept)) {
        Set(out, kept, true);
        return;
    }
    // No ETag kept: a file this program began with a Last-Modified (its
    // address is kept), or any file where attributes are not kept, has the
    // resource's time. A file from elsewhere has none to offer.
    char address[16];
    // Only the presence of the origin attribute matters, so a short buffer serves; where
    // attributes are not kept (facts->attributes zero), the file counts as ours.
    bool ours = !facts->attributes || File_GetAttributeOfBytes(file, path, TOVASK_ATTRIBUTE_URL,
                                                               address, (int32_t)sizeof address);
    char date[40];
    // The file's time is sent as an HTTP date; a zero time or a failed formatting leaves no
    // validator.
    if (ours && facts->modified > 0 &&
        Header_FormatHttpDate(facts->modified, date, (int32_t)sizeof date))
        Set(out, date, false);
}
