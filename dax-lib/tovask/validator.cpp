// Validators of partial files, and HTTP dates.
#include "tovask/validator.h"
#include "tovask/transfer_internal.h"

#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

static const char MONTHS[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
static const char DAYS[] = "SunMonTueWedThuFriSat";

// The month of a three-letter name (0 to 11), or -1.
static int MonthOf(const char *name) {
    for (int month = 0; month < 12; month++)
        if (strncmp(name, MONTHS + 3 * month, 3) == 0)
            return month;
    return -1;
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
static int64_t DaysFromCivil(int64_t year, int month, int day) {
    year -= month <= 2;
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    int64_t of_era = year - era * 400;
    int64_t of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int64_t of_cycle = of_era * 365 + of_era / 4 - of_era / 100 + of_year;
    return era * 146097 + of_cycle - 719468;
}

// Reads digits (at most max) into *value; false when there are none.
static bool Digits(const char *&text, int max, int *value) {
    int count = 0;
    *value = 0;
    while (count < max && *text >= '0' && *text <= '9') {
        *value = *value * 10 + (*text++ - '0');
        count++;
    }
    return count > 0;
}

static bool Expect(const char *&text, char wanted) {
    if (*text != wanted)
        return false;
    text++;
    return true;
}

// "HH:MM:SS"
static bool Clock(const char *&text, int *hour, int *minute, int *second) {
    return Digits(text, 2, hour) && Expect(text, ':') && Digits(text, 2, minute) &&
           Expect(text, ':') && Digits(text, 2, second);
}

int Tovask_ParseHttpDate(const char *text, int64_t *seconds) {
    DEBUG_ASSERT_POINTER(text);
    DEBUG_ASSERT_POINTER(seconds);
    *seconds = 0;
    int day = 0, month = -1, year = 0, hour = 0, minute = 0, second = 0;
    const char *comma = strchr(text, ',');
    bool ok;
    if (comma) { // "Sun, 06 Nov 1994 08:49:37 GMT" or "Sunday, 06-Nov-94 08:49:37 GMT"
        const char *at = comma + 1;
        while (*at == ' ')
            at++;
        ok = Digits(at, 2, &day) && (*at == ' ' || *at == '-');
        char separator = ok ? *at++ : 0;
        month = ok ? MonthOf(at) : -1;
        at += month >= 0 ? 3 : 0;
        ok = month >= 0 && Expect(at, separator) && Digits(at, 4, &year) && Expect(at, ' ') &&
             Clock(at, &hour, &minute, &second) && strncmp(at, " GMT", 4) == 0;
        if (ok && separator == '-' && year < 100)
            year += year < 70 ? 2000 : 1900;
    } else { // "Sun Nov  6 08:49:37 1994"
        const char *at = text;
        ok = strlen(at) >= 8 && at[3] == ' ';
        month = ok ? MonthOf(at + 4) : -1;
        at += month >= 0 ? 7 : 0;
        while (month >= 0 && *at == ' ')
            at++;
        ok = month >= 0 && Digits(at, 2, &day) && Expect(at, ' ') &&
             Clock(at, &hour, &minute, &second) && Expect(at, ' ') && Digits(at, 4, &year);
    }
    if (!ok || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60 || year < 1970)
        return 0;
    *seconds = DaysFromCivil(year, month + 1, day) * 86400 + hour * 3600 + minute * 60 + second;
    return 1;
}

int Tovask_FormatHttpDate(int64_t seconds, char *buffer, int32_t size) {
    DEBUG_ASSERT_POINTER(buffer);
    time_t when = (time_t)seconds;
    struct tm parts;
    if (!gmtime_r(&when, &parts))
        return 0;
    int length = snprintf(buffer, (size_t)size, "%.3s, %02d %.3s %04d %02d:%02d:%02d GMT",
                          DAYS + 3 * parts.tm_wday, parts.tm_mday, MONTHS + 3 * parts.tm_mon,
                          parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return length > 0 && length < size;
}

// A validator may go into a request line: printable ASCII only.
static bool Printable(const char *text) {
    for (; *text; text++)
        if ((unsigned char)*text < 0x20 || (unsigned char)*text > 0x7E)
            return false;
    return true;
}

static bool IsStrongEtag(const char *etag) {
    int32_t length = String_Length(etag);
    return length >= 2 && length < 1024 && etag[0] == '"' && etag[length - 1] == '"' &&
           Printable(etag);
}

void Validator_TakeResponse(TovaskStruct *transfer) {
    const char *modified = nullptr, *etag = nullptr;
    Tovask_GetHeader(transfer, "Last-Modified", &modified);
    Tovask_GetHeader(transfer, "ETag", &etag);
    if (!modified || !Tovask_ParseHttpDate(modified, &transfer->modified_time))
        modified = nullptr;
    transfer->validator_new = transfer->status_code == 200 || transfer->range_asked == 0;
    if (!transfer->validator_new)
        return;
    const char *validator = etag && IsStrongEtag(etag)        ? etag
                            : modified && Printable(modified) ? modified
                                                              : nullptr;
    Tovask_SetValidator(transfer, validator);
    transfer->validator_is_etag = validator && validator == etag;
    transfer->resource_size = transfer->status_code == 206 ? transfer->range_end
                              : transfer->length_known     ? transfer->content_length
                                                           : 0;
}

// The address without its user information: a password is never stored.
static std::string WithoutUser(const char *address) {
    std::vector<char> text((size_t)String_Length(address) + 1);
    Url_HideCredentials(address, nullptr, text.data(), (int32_t)text.size());
    return text.data();
}

void Validator_MarkFile(TovaskStruct *transfer) {
    if (!transfer->validator_new || !File_IsOpen(transfer->file))
        return;
    transfer->validator_new = 0;
    // A file system without attributes refuses these: the time alone serves.
    File_SetAttribute(transfer->file, TOVASK_ATTRIBUTE_URL,
                      WithoutUser(transfer->url->text).c_str());
    File_SetAttribute(transfer->file, TOVASK_ATTRIBUTE_ETAG, nullptr);
    File_SetAttribute(transfer->file, TOVASK_ATTRIBUTE_PARTIAL,
                      transfer->validator ? transfer->validator : "");
}

void Validator_MarkComplete(TovaskStruct *transfer) {
    if (!File_IsOpen(transfer->file))
        return;
    const char *etag = transfer->validator_is_etag ? transfer->validator
                       : transfer->validator       ? nullptr // the time is the validator
                                                   : "";
    File_SetAttribute(transfer->file, TOVASK_ATTRIBUTE_ETAG, etag);
    File_SetAttribute(transfer->file, TOVASK_ATTRIBUTE_PARTIAL, nullptr);
    if (transfer->modified_time > 0)
        File_SetModifiedTime(transfer->file, transfer->modified_time);
}

bool Validator_AnswerMatches(TovaskStruct *transfer) {
    const char *sent = transfer->validator, *value = nullptr;
    if (!sent || !sent[0])
        return true;
    bool etag = sent[0] == '"' || (sent[0] == 'W' && sent[1] == '/');
    if (!Tovask_GetHeader(transfer, etag ? "ETag" : "Last-Modified", &value))
        return true;
    if (etag)
        return String_Equals(value, sent) != 0;
    int64_t answered = 0, named = 0;
    return Tovask_ParseHttpDate(value, &answered) && Tovask_ParseHttpDate(sent, &named) &&
           answered == named;
}

int Validator_ReadEtag(TovaskStruct *transfer, char *etag, int32_t size) {
    return File_GetAttributeOfBytes(transfer->file, transfer->output_path, TOVASK_ATTRIBUTE_ETAG,
                                    etag, size) &&
                   IsStrongEtag(etag)
               ? 1
               : 0;
}

void Validator_ReadFile(TovaskStruct *transfer, const FileFactsStruct *facts) {
    char etag[1024];
    if (File_GetAttributeOfBytes(transfer->file, transfer->output_path, TOVASK_ATTRIBUTE_PARTIAL,
                                 etag, (int32_t)sizeof etag)) {
        bool strong = IsStrongEtag(etag);
        bool usable = strong || (etag[0] && Printable(etag));
        Tovask_SetValidator(transfer, usable ? etag : nullptr);
        transfer->validator_is_etag = strong;
        return;
    }
    if (File_GetAttributeOfBytes(transfer->file, transfer->output_path, TOVASK_ATTRIBUTE_ETAG, etag,
                                 (int32_t)sizeof etag)) {
        bool valid = IsStrongEtag(etag);
        Tovask_SetValidator(transfer, valid ? etag : nullptr);
        transfer->validator_is_etag = valid;
        return;
    }
    // No ETag kept: a file this program began with a Last-Modified (its
    // address is kept), or any file where attributes are not kept, has the
    // resource's time. A file from elsewhere has none to offer.
    char address[16];
    bool ours = !facts->attributes ||
                File_GetAttributeOfBytes(transfer->file, transfer->output_path,
                                         TOVASK_ATTRIBUTE_URL, address, (int32_t)sizeof address);
    char date[40];
    if (ours && facts->modified > 0 &&
        Tovask_FormatHttpDate(facts->modified, date, (int32_t)sizeof date))
        Tovask_SetValidator(transfer, date);
    transfer->validator_is_etag = 0;
}
