// HTTP/2 connections through nghttp2, each shared by many socket records as
// streams. A record that is a stream takes an HTTP/1.1 request as the
// transfer writes it and gives back the answer as HTTP/1.1 bytes ("HTTP/2
// CODE " with no reason, as HTTP/2 has none, the fields, an empty line, the body; the stream's end
// reads as a close), so everything above the socket speaks one dialect.
//
// Each connection has a thread of its own that alone reads and writes the
// TCP or TLS link; records and that thread meet under the connection's
// lock, and a record waits on an eventfd of its stream (its handle), so the
// socket's polls, waits and sets work on streams unchanged. Flow control:
// the windows are large, and a stream's bytes are given back to the server
// only as its record reads them, so a slow reader holds the server back
// instead of buffering without bound.
#include "socket/socket_internal.h"

#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <poll.h>
#include <set>
#include <string>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const int32_t STREAMS_CAP = 100;             // our own cap beside the server's
const int32_t STREAM_WINDOW = 8 << 20;       // bytes a stream may have unread
const int32_t CONNECTION_WINDOW = 32 << 20;  // and all of a connection's
const uint32_t HEADER_BLOCK_MAX = 64 * 1024; // as an HTTP/1.1 header block
const size_t REQUEST_HEAD_MAX = 256 * 1024;  // the transfer's own limit is lower
const int32_t RESETS_MAX = 1000;             // RST_STREAM frames a connection takes
const double IDLE_SECONDS = 60;              // an unused connection is closed after
const int32_t READS_PER_TURN = 64;           // TLS records (16 KiB) read before nghttp2 takes them

struct Connection;

struct Stream {
    Connection *connection = nullptr;
    int32_t id = 0; // 0 until the request is submitted (then nghttp2's)
    int wake = -1;  // readable while there is something to read or the stream ended
    std::string request;
    int64_t body_left = 0;      // request body bytes still to come from the record
    std::string body;           // request body bytes not yet framed
    std::deque<std::string> in; // the answer as HTTP/1.1 bytes, not yet read, as they came
    size_t in_at = 0;           // in the first piece
    size_t in_left = 0;         // bytes in all of them
    int64_t data_unread = 0;    // DATA bytes in `in` (the head is not flow-controlled)
    std::string head;           // the header block being collected
    int32_t status = 0;
    uint32_t head_size = 0;
    bool answered = false; // the final head is in `in`
    bool ended = false;    // END_STREAM came: reads end after `in`
    int32_t error = 0;     // the socket error when the stream failed
    std::string reason;
    bool closed = false;   // nghttp2 is done with it (or it never opened)
    bool released = false; // its record let it go
};

struct Connection {
    H2TableStruct *home = nullptr; // the table it is shared from
    std::mutex lock;
    SocketStruct *link = nullptr;
    nghttp2_session *session = nullptr;
    int wake = -1;
    std::vector<Stream *> members; // streams not yet freed
    std::string out;               // bytes nghttp2 made, not yet taken by the link
    size_t out_at = 0;
    bool want_write = false;
    bool dead = false;     // the link is gone: no stream goes on
    bool closing = false;  // asked to end (Socket_CloseIdle, idle too long)
    bool draining = false; // GOAWAY came: no new stream
    bool thread_done = false;
    std::string reason;   // why it ended
    int32_t attached = 0; // streams whose record has not released them
    int32_t open = 0;     // streams opened and not closed
    int32_t resets = 0;
    double idle_since = 0;
    // What it may be shared for: the same server, port, TLS name and route,
    // and a peer verified whenever the record verifies.
    char name[SOCKET_HOST_NAME_SIZE] = "";
    char tls_host[SOCKET_HOST_NAME_SIZE] = "";
    char route[2 * SOCKET_HOST_NAME_SIZE] = "";
    SocketAddressStruct address = {};
    int32_t port = 0;
    int32_t tls = 0;
    int32_t insecure = 0;
};

// The connections' threads, each joined once it ended: a thread's own
// clean-up (OpenSSL's among it) runs after its function returned, and the
// process must not tear OpenSSL down beneath it.
struct ConnectionThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
};

} // namespace

// The HTTP/2 connections of one store of kept connections, their threads,
// and the origins being connected to.
struct H2TableStruct {
    std::mutex table_lock; // taken before any connection's lock
    std::vector<Connection *> table;
    std::mutex threads_lock;
    std::vector<ConnectionThread> threads;
    std::mutex pending_lock; // a leaf
    std::condition_variable pending_changed;
    std::set<std::string> pending;    // origins a record is connecting to
    std::set<std::string> http1_only; // origins whose server chose HTTP/1.1
};

namespace {

// Joins the threads whose connection ended (quick: they are past their work).
void JoinEnded(H2TableStruct *home) {
    std::vector<ConnectionThread> ended;
    {
        std::lock_guard<std::mutex> guard(home->threads_lock);
        std::vector<ConnectionThread> &threads = home->threads;
        auto done = std::stable_partition(threads.begin(), threads.end(),
                                          [](const ConnectionThread &t) { return !*t.ended; });
        std::move(done, threads.end(), std::back_inserter(ended));
        threads.erase(done, threads.end());
    }
    for (ConnectionThread &t : ended)
        t.thread.join();
}

void Notify(int fd) {
    uint64_t one = 1;
    if (fd >= 0)
        (void)!write(fd, &one, sizeof one);
}

void Drain(int fd) {
    uint64_t value;
    (void)!read(fd, &value, sizeof value);
}

Stream *StreamOf(nghttp2_session *session, int32_t id) {
    return (Stream *)nghttp2_session_get_stream_user_data(session, id);
}

void FreeStream(Connection *c, Stream *s) {
    if (s->id && c->session && !c->dead)
        nghttp2_session_set_stream_user_data(c->session, s->id, nullptr);
    c->members.erase(std::remove(c->members.begin(), c->members.end(), s), c->members.end());
    if (s->wake >= 0)
        close(s->wake);
    delete s;
}

// The stream failed: its reads fail with the error and the reason.
void FailStream(Stream *s, int32_t error, const std::string &reason) {
    if (s->error || s->ended)
        return;
    s->error = error;
    s->reason = reason;
    Notify(s->wake);
}

// The link is gone: every stream still waiting fails with the reason.
void Kill(Connection *c, const std::string &reason) {
    if (c->dead)
        return;
    c->dead = true;
    if (c->reason.empty())
        c->reason = reason;
    std::vector<Stream *> members = c->members;
    for (Stream *s : members) {
        if (!s->ended)
            FailStream(s, SOCKET_ERROR_CONNECTION_RESET, c->reason);
        s->closed = true;
        if (s->released)
            FreeStream(c, s);
    }
    c->open = 0;
}

// ---- nghttp2's callbacks (under the connection's lock) ---------------------

int OnBeginHeaders(nghttp2_session *session, const nghttp2_frame *frame, void *) {
    Stream *s = StreamOf(session, frame->hd.stream_id);
    if (s && !s->answered) {
        s->head.clear();
        s->status = 0;
        s->head_size = 0;
    }
    return 0;
}

int OnHeader(nghttp2_session *session, const nghttp2_frame *frame, const uint8_t *name,
             size_t name_length, const uint8_t *value, size_t value_length, uint8_t, void *) {
    Stream *s = StreamOf(session, frame->hd.stream_id);
    if (!s || s->answered) // trailers are not shown
        return 0;
    s->head_size += (uint32_t)(name_length + value_length + 4);
    if (s->head_size > HEADER_BLOCK_MAX) {
        FailStream(s, SOCKET_ERROR_CONNECTION_RESET, "Response header too long");
        return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE; // the stream is reset
    }
    std::string field((const char *)name, name_length);
    if (field == ":status") {
        s->status = 0;
        for (size_t i = 0; i < value_length && value[i] >= '0' && value[i] <= '9'; i++)
            s->status = s->status * 10 + (value[i] - '0');
    } else if (field[0] != ':') {
        s->head += field + ": " + std::string((const char *)value, value_length) + "\r\n";
    }
    return 0;
}

int OnFrameReceived(nghttp2_session *session, const nghttp2_frame *frame, void *user) {
    auto *c = (Connection *)user;
    if (frame->hd.type == NGHTTP2_GOAWAY) {
        c->draining = true;
        if (frame->goaway.error_code != NGHTTP2_NO_ERROR)
            c->reason = std::string("The server ended the HTTP/2 connection (") +
                        nghttp2_http2_strerror(frame->goaway.error_code) + ")";
        return 0;
    }
    if (frame->hd.type == NGHTTP2_RST_STREAM && ++c->resets > RESETS_MAX) {
        c->reason = "The server reset too many HTTP/2 streams";
        nghttp2_session_terminate_session(session, NGHTTP2_ENHANCE_YOUR_CALM);
        return 0;
    }
    Stream *s = StreamOf(session, frame->hd.stream_id);
    if (!s)
        return 0;
    if (frame->hd.type == NGHTTP2_HEADERS && !s->answered) {
        if (s->status >= 100 && s->status < 200) // an interim answer: the final one follows
            return 0;
        s->in.push_back("HTTP/2 " + std::to_string(s->status) + " \r\n" + s->head + "\r\n");
        s->in_left += s->in.back().size();
        s->head.clear();
        s->head.shrink_to_fit();
        s->answered = true;
        Notify(s->wake);
    }
    if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
        (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) && s->answered) {
        s->ended = true;
        Notify(s->wake);
    }
    return 0;
}

int OnData(nghttp2_session *session, uint8_t, int32_t id, const uint8_t *data, size_t length,
           void *) {
    Stream *s = StreamOf(session, id);
    if (!s || s->released || !s->answered) { // nobody reads it: the window gets it back
        nghttp2_session_consume(session, id, length);
        return 0;
    }
    s->in.emplace_back((const char *)data, length);
    s->in_left += length;
    s->data_unread += (int64_t)length;
    Notify(s->wake);
    return 0;
}

int OnStreamClose(nghttp2_session *session, int32_t id, uint32_t error, void *user) {
    auto *c = (Connection *)user;
    Stream *s = StreamOf(session, id);
    if (c->open > 0)
        c->open--;
    if (c->open == 0)
        c->idle_since = Platform_GetMonotonicSeconds();
    if (!s)
        return 0;
    s->closed = true;
    if (!s->ended) {
        std::string reason =
            error == NGHTTP2_REFUSED_STREAM ? std::string("The server refused the HTTP/2 stream")
            : error == NGHTTP2_NO_ERROR ? std::string("The server ended the HTTP/2 stream early")
                                        : std::string("The server reset the HTTP/2 stream (") +
                                              nghttp2_http2_strerror(error) + ")";
        if (!c->reason.empty() && error == NGHTTP2_REFUSED_STREAM && c->draining)
            reason = c->reason;
        FailStream(s, SOCKET_ERROR_CONNECTION_RESET, reason);
    }
    if (s->released)
        FreeStream(c, s);
    return 0;
}

// nghttp2 found the server breaking the protocol: its words are the reason
// the connection ends with.
int OnError(nghttp2_session *, int, const char *message, size_t length, void *user) {
    auto *c = (Connection *)user;
    if (c->reason.empty())
        c->reason = "HTTP/2 protocol error: " + std::string(message, length);
    return 0;
}

int OnFrameSent(nghttp2_session *, const nghttp2_frame *frame, void *user) {
    auto *c = (Connection *)user;
    if (frame->hd.type == NGHTTP2_GOAWAY && frame->goaway.error_code != NGHTTP2_NO_ERROR &&
        c->reason.empty())
        c->reason = std::string("HTTP/2 protocol error (") +
                    nghttp2_http2_strerror(frame->goaway.error_code) + ")";
    return 0;
}

ssize_t ReadBody(nghttp2_session *, int32_t, uint8_t *buffer, size_t length, uint32_t *flags,
                 nghttp2_data_source *source, void *) {
    auto *s = (Stream *)source->ptr;
    size_t count = std::min(length, s->body.size());
    memcpy(buffer, s->body.data(), count);
    s->body.erase(0, count);
    if (s->body_left == 0 && s->body.empty())
        *flags |= NGHTTP2_DATA_FLAG_EOF;
    else if (count == 0)
        return NGHTTP2_ERR_DEFERRED;
    return (ssize_t)count;
}

// ---- The link ---------------------------------------------------------------

// What the link had: its bytes, and how the reads ended.
struct Incoming {
    std::vector<unsigned char> bytes; // sized once: its first length bytes are the link's
    size_t length = 0;
    int32_t outcome = SOCKET_NOT_READY; // SOCKET_CLOSED or SOCKET_FAILED end the link
    std::string failure;
};

// Reads what the link has now, up to READS_PER_TURN reads, without the
// connection's lock (only the connection's thread touches the link), so
// the records read their streams while it decrypts.
void ReadLink(Connection *c, Incoming *incoming) {
    // (Sized once: growing it again at every turn would zero a mebibyte.)
    if (incoming->bytes.size() < READS_PER_TURN * 16384)
        incoming->bytes.resize(READS_PER_TURN * 16384);
    size_t have = 0;
    incoming->outcome = SOCKET_NOT_READY;
    for (int32_t turn = 0; turn < READS_PER_TURN && have < incoming->bytes.size(); turn++) {
        int32_t count = 0;
        int32_t outcome =
            Socket_Classify(Socket_Read(c->link, incoming->bytes.data() + have,
                                        (int32_t)(incoming->bytes.size() - have), &count),
                            &count);
        if (outcome == SOCKET_MOVED) {
            have += (size_t)count;
            continue;
        }
        if (outcome != SOCKET_NOT_READY) {
            incoming->outcome = outcome;
            incoming->failure = outcome == SOCKET_CLOSED ? "The server closed the HTTP/2 connection"
                                                         : Socket_GetLastErrorText(c->link);
        }
        break;
    }
    incoming->length = have;
}

// Gives nghttp2 what the link had, then sends what nghttp2 has; false when
// the link is gone (the connection is dead then).
bool Pump(Connection *c, const Incoming &incoming) {
    if (incoming.length > 0) {
        ssize_t used = nghttp2_session_mem_recv(c->session, incoming.bytes.data(), incoming.length);
        if (used < 0) {
            Kill(c, std::string("HTTP/2 protocol error: ") + nghttp2_strerror((int)used));
            return false;
        }
    }
    if (incoming.outcome != SOCKET_NOT_READY) {
        Kill(c, incoming.failure);
        return false;
    }
    c->want_write = false;
    for (;;) {
        if (c->out_at == c->out.size()) {
            c->out.clear();
            c->out_at = 0;
            const uint8_t *data = nullptr;
            ssize_t made = nghttp2_session_mem_send(c->session, &data);
            if (made < 0) {
                Kill(c, std::string("HTTP/2 protocol error: ") + nghttp2_strerror((int)made));
                return false;
            }
            if (made == 0)
                break;
            c->out.assign((const char *)data, (size_t)made);
        }
        int32_t count = 0;
        int32_t outcome =
            Socket_Classify(Socket_Write(c->link, c->out.data() + c->out_at,
                                         (int32_t)(c->out.size() - c->out_at), &count),
                            &count);
        if (outcome == SOCKET_NOT_READY) {
            c->want_write = true;
            break;
        }
        if (outcome != SOCKET_MOVED) {
            Kill(c, Socket_GetLastErrorText(c->link));
            return false;
        }
        c->out_at += (size_t)count;
    }
    if (!nghttp2_session_want_read(c->session) && !nghttp2_session_want_write(c->session) &&
        c->out_at == c->out.size()) {
        Kill(c, c->reason.empty() ? "The server ended the HTTP/2 connection" : c->reason);
        return false;
    }
    return true;
}

void Delete(Connection *c) {
    {
        std::lock_guard<std::mutex> guard(c->home->table_lock);
        std::vector<Connection *> &table = c->home->table;
        table.erase(std::remove(table.begin(), table.end(), c), table.end());
    }
    for (Stream *s : std::vector<Stream *>(c->members))
        FreeStream(c, s);
    nghttp2_session_del(c->session);
    Socket_Destroy(&c->link);
    close(c->wake);
    delete c;
}

void Run(Connection *c, std::shared_ptr<std::atomic<bool>> ended) {
    Incoming incoming;
    for (;;) {
        struct pollfd waits[2];
        ReadLink(c, &incoming);
        {
            std::lock_guard<std::mutex> guard(c->lock);
            if (c->closing)
                Kill(c, "HTTP/2 connection closed");
            if (c->dead || !Pump(c, incoming))
                break;
            if (c->attached == 0 && c->open == 0 &&
                (c->draining || Platform_GetMonotonicSeconds() - c->idle_since > IDLE_SECONDS)) {
                nghttp2_session_terminate_session(c->session, NGHTTP2_NO_ERROR);
                Pump(c, Incoming()); // says GOAWAY as it goes
                Kill(c, "HTTP/2 connection closed");
                break;
            }
            int32_t handle = -1;
            Socket_GetHandle(c->link, &handle);
            waits[0] = {handle, (short)(POLLIN | (c->want_write ? POLLOUT : 0)), 0};
            waits[1] = {c->wake, POLLIN, 0};
            if (Tls_Pending(c->link))
                waits[0].fd = -1; // decrypted bytes wait: no poll needed
        }
        int result = poll(waits, 2, waits[0].fd < 0 ? 0 : 1000);
        if (result > 0 && (waits[1].revents & POLLIN))
            Drain(c->wake);
    }
    bool free_now;
    {
        std::lock_guard<std::mutex> guard(c->lock);
        c->thread_done = true;
        free_now = c->attached == 0;
    }
    if (free_now)
        Delete(c);
    *ended = true;
}

// ---- Requests -----------------------------------------------------------------

std::string Lower(std::string text) {
    for (char &ch : text)
        ch = (char)(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
    return text;
}

// Fields that belong to the HTTP/1.1 connection and never go in HTTP/2.
bool HopByHop(const std::string &name) {
    static const char *const names[] = {"connection", "keep-alive",        "proxy-connection",
                                        "te",         "transfer-encoding", "upgrade",
                                        "host"};
    for (const char *each : names)
        if (name == each)
            return true;
    return false;
}

nghttp2_nv Field(const std::string &name, const std::string &value) {
    return {(uint8_t *)name.data(), (uint8_t *)value.data(), name.size(), value.size(),
            NGHTTP2_NV_FLAG_NONE};
}

// Turns the request head the record was given into HTTP/2 fields and
// submits it; false (the stream failed) when it is not one.
bool Submit(Connection *c, Stream *s, size_t head_end) {
    std::string head = s->request.substr(0, head_end);
    s->body = s->request.substr(head_end + 4);
    s->request.clear();
    size_t line_end = head.find("\r\n");
    std::string line = head.substr(0, line_end);
    size_t first = line.find(' '), second = line.rfind(' ');
    if (first == std::string::npos || second <= first) {
        FailStream(s, SOCKET_ERROR_CONNECTION_RESET, "Not an HTTP request");
        return false;
    }
    std::vector<std::pair<std::string, std::string>> fields;
    fields.push_back({":method", line.substr(0, first)});
    fields.push_back({":scheme", c->tls ? "https" : "http"});
    fields.push_back({":authority", ""});
    fields.push_back({":path", line.substr(first + 1, second - first - 1)});
    for (size_t at = line_end; at != std::string::npos && at + 2 < head.size();) {
        size_t end = head.find("\r\n", at + 2);
        std::string field = head.substr(at + 2, end == std::string::npos ? end : end - at - 2);
        at = end;
        size_t colon = field.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = Lower(field.substr(0, colon));
        // HTTP/2 takes no value with blanks around it.
        size_t value_at = field.find_first_not_of(" \t", colon + 1);
        size_t value_end = field.find_last_not_of(" \t");
        std::string value = value_at == std::string::npos || value_end < value_at
                                ? ""
                                : field.substr(value_at, value_end - value_at + 1);
        if (name == "host")
            fields[2].second = value;
        if (name == "content-length")
            s->body_left = std::max<int64_t>(0, strtoll(value.c_str(), nullptr, 10));
        if (!HopByHop(name))
            fields.push_back({name, value});
    }
    if (fields[2].second.empty())
        fields[2].second = c->name;
    s->body_left -= (int64_t)std::min<size_t>(s->body.size(), (size_t)s->body_left);
    std::vector<nghttp2_nv> list;
    for (const auto &field : fields)
        list.push_back(Field(field.first, field.second));
    bool has_body = s->body_left > 0 || !s->body.empty();
    nghttp2_data_provider provider = {};
    provider.source.ptr = s;
    provider.read_callback = ReadBody;
    int32_t id = nghttp2_submit_request(c->session, nullptr, list.data(), list.size(),
                                        has_body ? &provider : nullptr, s);
    if (id < 0) {
        FailStream(s, SOCKET_ERROR_CONNECTION_RESET,
                   std::string("HTTP/2 request refused: ") + nghttp2_strerror(id));
        return false;
    }
    s->id = id;
    c->open++;
    return true;
}

Stream *NewStream(Connection *c, SocketStruct *socket) {
    auto *s = new Stream();
    s->connection = c;
    s->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (s->wake < 0) {
        delete s;
        return nullptr;
    }
    c->members.push_back(s);
    c->attached++;
    socket->stream = s;
    socket->handle = s->wake;
    socket->tls = 0;
    socket->tls_connection = nullptr;
    socket->tls_failure = SOCKET_TLS_OK;
    socket->peer = c->address;
    String_CopyN(socket->tls_host, c->tls_host, SOCKET_HOST_NAME_SIZE);
    return s;
}

bool HasRoom(Connection *c) {
    uint32_t server =
        nghttp2_session_get_remote_settings(c->session, NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS);
    int32_t cap = (int32_t)std::min<uint32_t>(server, (uint32_t)STREAMS_CAP);
    return !c->dead && !c->closing && !c->draining && c->attached < cap &&
           nghttp2_session_get_next_stream_id(c->session) < (1u << 30);
}

} // namespace

int H2_Adopt(SocketStruct *socket) {
    auto *c = new Connection();
    H2TableStruct *home = SocketKept_H2Of(socket);
    c->home = home;
    nghttp2_session_callbacks *callbacks = nullptr;
    nghttp2_option *option = nullptr;
    c->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    bool made = c->wake >= 0 && Socket_Create(&c->link) &&
                nghttp2_session_callbacks_new(&callbacks) == 0 && nghttp2_option_new(&option) == 0;
    if (made) {
        nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, OnBeginHeaders);
        nghttp2_session_callbacks_set_on_header_callback(callbacks, OnHeader);
        nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, OnFrameReceived);
        nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, OnData);
        nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, OnStreamClose);
        nghttp2_session_callbacks_set_error_callback2(callbacks, OnError);
        nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, OnFrameSent);
        nghttp2_option_set_no_auto_window_update(option, 1);
        nghttp2_option_set_max_settings(option, 32);
        made = nghttp2_session_client_new2(&c->session, callbacks, c, option) == 0;
    }
    if (callbacks)
        nghttp2_session_callbacks_del(callbacks);
    if (option)
        nghttp2_option_del(option);
    nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, STREAM_WINDOW},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, HEADER_BLOCK_MAX},
    };
    made = made &&
           nghttp2_submit_settings(c->session, NGHTTP2_FLAG_NONE, settings,
                                   sizeof settings / sizeof settings[0]) == 0 &&
           nghttp2_session_set_local_window_size(c->session, NGHTTP2_FLAG_NONE, 0,
                                                 CONNECTION_WINDOW) == 0;
    if (!made) {
        if (c->session)
            nghttp2_session_del(c->session);
        if (c->link)
            Socket_Destroy(&c->link);
        if (c->wake >= 0)
            close(c->wake);
        delete c;
        Socket_Close(socket);
        SocketError_Set(SOCKET_ERROR_CONNECTION_RESET);
        return 0;
    }
    // The link takes the record's connection; the record becomes a stream.
    c->link->handle = socket->handle;
    c->link->tls = socket->tls;
    c->link->tls_connection = socket->tls_connection;
    c->link->tls_failure = SOCKET_TLS_OK;
    c->link->use_timeout = 0;
    c->tls = socket->tls;
    c->insecure = socket->tls_insecure;
    c->address = socket->peer;
    c->port = socket->peer_port;
    String_CopyN(c->name, socket->peer_name, SOCKET_HOST_NAME_SIZE);
    String_CopyN(c->tls_host, socket->tls_host, SOCKET_HOST_NAME_SIZE);
    String_CopyN(c->route, socket->route, (int32_t)sizeof c->route);
    c->idle_since = Platform_GetMonotonicSeconds();
    socket->handle = -1;
    socket->tls_connection = nullptr;
    NewStream(c, socket);
    if (!socket->stream) {
        Kill(c, "HTTP/2 connection closed");
        c->thread_done = true;
        Delete(c);
        Socket_Close(socket);
        return 0;
    }
    {
        std::lock_guard<std::mutex> guard(home->table_lock);
        home->table.push_back(c);
    }
    JoinEnded(home);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread thread(Run, c, ended);
    std::lock_guard<std::mutex> guard(home->threads_lock);
    home->threads.push_back({std::move(thread), std::move(ended)});
    return 1;
}

int H2_Attach(SocketStruct *socket, const char *name, const HostEntry *host, int32_t port,
              int32_t tls, const char *tls_host) {
    if (socket->handle >= 0 || socket->http2 == SOCKET_HTTP1)
        return 0;
    H2TableStruct *home = SocketKept_H2Of(socket);
    std::lock_guard<std::mutex> guard(home->table_lock);
    for (Connection *c : home->table) {
        std::lock_guard<std::mutex> inner(c->lock);
        bool peer = name ? c->name[0] && String_EqualsNoCase(c->name, name) : false;
        for (int32_t i = 0; !peer && host && i < host->count; i++)
            peer = memcmp(&host->addresses[i], &c->address, sizeof c->address) == 0;
        if (!peer || c->port != port || (c->tls != 0) != (tls != 0) ||
            (tls && !String_Equals(c->tls_host, tls_host)) ||
            (c->insecure && !socket->tls_insecure) || !String_Equals(c->route, socket->route) ||
            !HasRoom(c))
            continue;
        if (!NewStream(c, socket))
            return 0;
        String_CopyN(socket->peer_name, c->name, SOCKET_HOST_NAME_SIZE);
        return 1;
    }
    return 0;
}

int H2_Read(SocketStruct *socket, void *buffer, int32_t size, bool peek) {
    auto *s = (Stream *)socket->stream;
    Connection *c = s->connection;
    std::lock_guard<std::mutex> guard(c->lock);
    size_t left = s->in_left;
    if (left == 0) {
        if (s->error) {
            String_CopyN(socket->stream_reason, s->reason.c_str(),
                         (int32_t)sizeof socket->stream_reason);
            SocketError_Set(s->error);
            return -2;
        }
        if (s->ended)
            return 0;
        Drain(s->wake); // nothing now: the next wait waits
        SocketError_Set(SOCKET_ERROR_WOULD_BLOCK);
        return -1;
    }
    size_t count = 0, at = s->in_at;
    for (auto piece = s->in.begin(); count < (size_t)size && piece != s->in.end();
         ++piece, at = 0) {
        size_t some = std::min((size_t)size - count, piece->size() - at);
        memcpy((char *)buffer + count, piece->data() + at, some);
        count += some;
    }
    if (peek)
        return (int)count;
    s->in_left -= count;
    for (size_t taken = count; taken > 0;) {
        size_t some = std::min(taken, s->in.front().size() - s->in_at);
        taken -= some;
        s->in_at += some;
        if (s->in_at == s->in.front().size()) {
            s->in.pop_front();
            s->in_at = 0;
        }
    }
    // The body's bytes read are given back to the server's windows (the
    // head, which comes first, was never counted in them); the connection's
    // thread is woken only when that made a WINDOW_UPDATE to send.
    size_t head_left = left - (size_t)s->data_unread;
    size_t data = count > head_left ? count - head_left : 0;
    if (data) {
        s->data_unread -= (int64_t)data;
        if (!c->dead && nghttp2_session_consume(c->session, s->id, data) == 0 &&
            nghttp2_session_want_write(c->session))
            Notify(c->wake);
    }
    return (int)count;
}

int H2_Write(SocketStruct *socket, const void *data, int32_t length) {
    auto *s = (Stream *)socket->stream;
    Connection *c = s->connection;
    std::lock_guard<std::mutex> guard(c->lock);
    if (s->error || c->dead) {
        FailStream(s, SOCKET_ERROR_CONNECTION_RESET, c->reason);
        SocketError_Set(SOCKET_ERROR_CONNECTION_RESET);
        return -2;
    }
    if (!s->id) {
        s->request.append((const char *)data, (size_t)length);
        size_t end = s->request.find("\r\n\r\n");
        if (end == std::string::npos && s->request.size() > REQUEST_HEAD_MAX) {
            FailStream(s, SOCKET_ERROR_CONNECTION_RESET, "Request too large");
            SocketError_Set(SOCKET_ERROR_CONNECTION_RESET);
            return -2;
        }
        if (end != std::string::npos && !Submit(c, s, end)) {
            SocketError_Set(SOCKET_ERROR_CONNECTION_RESET);
            return -2;
        }
    } else {
        size_t taken = std::min<size_t>((size_t)length, (size_t)s->body_left);
        s->body.append((const char *)data, taken);
        s->body_left -= (int64_t)taken;
        nghttp2_session_resume_data(c->session, s->id);
    }
    Notify(c->wake);
    return length;
}

void H2_Release(SocketStruct *socket) {
    auto *s = (Stream *)socket->stream;
    if (!s)
        return;
    Connection *c = s->connection;
    bool free_connection;
    {
        std::lock_guard<std::mutex> guard(c->lock);
        s->released = true;
        c->attached--;
        if (!c->dead && s->id && !s->closed) {
            nghttp2_submit_rst_stream(c->session, NGHTTP2_FLAG_NONE, s->id, NGHTTP2_CANCEL);
            if (s->data_unread > 0)
                nghttp2_session_consume_connection(c->session, (size_t)s->data_unread);
            s->in.clear();
            s->in_left = s->in_at = 0;
            s->data_unread = 0;
            Notify(c->wake);
        } else {
            FreeStream(c, s);
        }
        free_connection = c->thread_done && c->attached == 0;
    }
    socket->stream = nullptr;
    socket->handle = -1;
    socket->stream_reason[0] = 0;
    if (free_connection)
        Delete(c);
}

H2TableStruct *H2_CreateTable(void) {
    return new (std::nothrow) H2TableStruct;
}

void H2_CloseAll(H2TableStruct *home) {
    {
        std::lock_guard<std::mutex> guard(home->table_lock);
        for (Connection *c : home->table) {
            std::lock_guard<std::mutex> inner(c->lock);
            c->closing = true;
            Notify(c->wake);
        }
    }
    std::vector<ConnectionThread> all;
    {
        std::lock_guard<std::mutex> guard(home->threads_lock);
        all.swap(home->threads);
    }
    for (ConnectionThread &t : all)
        t.thread.join();
}

void H2_DestroyTable(H2TableStruct **home) {
    if (!*home)
        return;
    H2_CloseAll(*home);
    delete *home;
    *home = nullptr;
}

int H2_AdoptIfChosen(SocketStruct *socket) {
    bool chosen = socket->tls ? socket->http2 != SOCKET_HTTP1 && Tls_ChoseHttp2(socket)
                              : socket->http2 == SOCKET_HTTP2_PRIOR;
    return chosen ? H2_Adopt(socket) : 1;
}

// ---- Connections on their way ----------------------------------------------

namespace {

const size_t HTTP1_ONLY_MAX = 256;

std::string OriginKey(const SocketStruct *socket, int32_t port, int32_t tls, const char *tls_host) {
    std::string key = tls ? "https " : "http ";
    for (const char *at = tls_host; *at; at++)
        key += (char)(*at >= 'A' && *at <= 'Z' ? *at - 'A' + 'a' : *at);
    return key + " " + std::to_string(port) + " " + socket->route;
}

} // namespace

int H2_AwaitConnection(SocketStruct *socket, const HostEntry *host, int32_t port, int32_t tls,
                       const char *tls_host) {
    bool may =
        socket->http2 == SOCKET_HTTP2_PRIOR || (tls && socket->http2 == SOCKET_HTTP2_OFFERED);
    if (!may || socket->h2_connecting)
        return 0;
    const std::string key = OriginKey(socket, port, tls, tls_host);
    const double until = Platform_GetMonotonicSeconds() + socket->write_timeout / 1000.0;
    H2TableStruct *home = SocketKept_H2Of(socket);
    std::set<std::string> &pending = home->pending;
    std::unique_lock<std::mutex> guard(home->pending_lock);
    for (;;) {
        if (home->http1_only.count(key))
            return 0;
        if (!pending.count(key)) {
            socket->h2_connecting = strdup(key.c_str());
            if (socket->h2_connecting) // (else nobody waits for this one)
                pending.insert(key);
            return 0;
        }
        home->pending_changed.wait_for(guard, std::chrono::milliseconds(100));
        bool ended = !pending.count(key);
        guard.unlock();
        // (Attach takes the connections' locks: never under this one.)
        if (ended && H2_Attach(socket, nullptr, host, port, tls, tls_host))
            return 1;
        if (Socket_IsCancelled(socket) || Platform_GetMonotonicSeconds() >= until)
            return 0;
        guard.lock();
    }
}

void H2_ConnectEnded(SocketStruct *socket) {
    if (!socket->h2_connecting)
        return;
    H2TableStruct *home = SocketKept_H2Of(socket);
    std::set<std::string> &http1_only = home->http1_only;
    std::lock_guard<std::mutex> guard(home->pending_lock);
    std::string key = socket->h2_connecting;
    free(socket->h2_connecting);
    socket->h2_connecting = nullptr;
    home->pending.erase(key);
    if (socket->stream) {
        http1_only.erase(key);
    } else if (socket->tls && socket->handle >= 0) { // a handshake that chose HTTP/1.1
        if (http1_only.size() >= HTTP1_ONLY_MAX)
            http1_only.clear();
        http1_only.insert(key);
    }
    home->pending_changed.notify_all();
}
