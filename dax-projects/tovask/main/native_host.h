// The host a browser extension talks to: `tovask --native-messaging`. The
// browser starts it and sends, on its standard input, one message for each
// download the user hands over; the host checks it, hands it to the running
// window (instance.h) and answers on its standard output. Both ways a
// message is a 32-bit length in native byte order, then that many bytes of
// UTF-8 JSON.
//
// A message is an object: {"type": "download", "url": "https://...",
// "referrer": "...", "userAgent": "...", "filename": "...",
// "cookies": [{"name": "...", "value": "..."}]} (all but url optional), or
// {"type": "ping"}. No other field is read: the host runs no command and
// opens no file a message names. The answer is {"result": "accepted"} (to a
// ping {"result": "ready", "version": "..."}) or {"result": "error",
// "error": "REASON"}.
#pragma once

#include <string>
#include <vector>

// The longest message taken (the browsers send at most this to a host).
#define NATIVE_HOST_MESSAGE_MAX (1024 * 1024)
// The longest Cookie value made of a message's cookies.
#define NATIVE_HOST_COOKIE_MAX (32 * 1024)

// What NativeHost_Read found.
#define NATIVE_HOST_MESSAGE 1  // a whole message
#define NATIVE_HOST_END 0      // the input ended between messages
#define NATIVE_HOST_REFUSED -1 // a message not taken (its bytes skipped): the next can be read
#define NATIVE_HOST_BROKEN -2  // the input ended inside a message, or failed: nothing more

// Reads one message from fd into *message, however the bytes arrive. A 0
// length and a length over NATIVE_HOST_MESSAGE_MAX are refused (*problem
// says why).
int NativeHost_Read(int fd, std::string *message, std::string *problem);
// Writes one message to fd; 0 when it could not be written whole.
int NativeHost_Write(int fd, const std::string &message);

// A message checked: what may reach a request, and nothing else.
struct NativeHostRequest {
    bool ping = false;
    std::string url;        // http or https, no blanks or control characters
    std::string referrer;   // an http or https address, or empty
    std::string user_agent; // or empty
    std::string file_name;  // the browser's suggested name, or empty
    std::string cookie;     // "name=value; name=value": a Cookie header's value, or empty
};

// 1 with *request filled when message is UTF-8 JSON of the form above with
// every value usable in a request (no CR, LF or other control character in
// a header value, no ';' in a cookie, no '=' in its name); 0 with
// *problem saying what is wrong.
int NativeHost_Check(const std::string &message, NativeHostRequest *request, std::string *problem);
// The words that hand a checked download to the window (instance.h): the
// address, its headers (the cookie goes to the address's origin alone, as
// every Cookie header does) and the suggested name.
std::vector<std::string> NativeHost_Words(const NativeHostRequest &request);

// Hands words on: "" when they were taken, else why not.
typedef std::string (*NativeHostHand)(const std::vector<std::string> &words, void *user);
// Answers every message read from in on out until in ends; each checked
// download goes to hand. 0 when the input broke off or out failed.
int NativeHost_Serve(int in, int out, NativeHostHand hand, void *user);
// The program's hand: to the user's running window; when none runs, the
// window program at user (a path) is started, detached from the browser,
// and given them once it listens (within 30 s). Only one host at a time
// starts a window.
std::string NativeHost_HandToWindow(const std::vector<std::string> &words, void *user);
