// Shared inside the socket module: error bookkeeping, readiness and the TLS
// steps of connect, read, write and close.
#pragma once

#include "socket/socket.h"

// The calling thread's last socket error: an errno mapped to the module's
// codes, or a code of its own.
void SocketError_SetFromErrno(int number);
void SocketError_Set(int32_t code);

// Polls one descriptor for events up to milliseconds; 1 ready, 0 not, -1 failed.
int Socket_PollHandle(int32_t handle, short events, int32_t milliseconds);

// The HTTP/2 table of the store the record parks in and takes connections
// from: the one given with Socket_SetKept, else the process's (idle.cpp).
typedef struct H2TableStruct H2TableStruct;
H2TableStruct *SocketKept_H2Of(const SocketStruct *socket);

// The shared client context is made at the first handshake after Startup
// (with the system's trusted certificates) and freed by Cleanup.
int Tls_Startup(void);
void Tls_Cleanup(void);
// Over the connected socket, verifying the certificate and the name in
// tls_host unless tls_insecure, within the write timeout. 0 with
// tls_failure saying which step failed; the TLS state is freed by Tls_Close.
int Tls_Handshake(SocketStruct *socket);
// Decrypted bytes wait in the TLS layer: readable without a poll.
int Tls_Pending(SocketStruct *socket);
// Results as the socket's own read and write: bytes, 0 for closed, -1 for
// would-block, -2 for failed.
int Tls_Read(SocketStruct *socket, void *buffer, int32_t size, bool peek);
int Tls_Write(SocketStruct *socket, const void *data, int32_t length);
void Tls_Close(SocketStruct *socket);
// The server chose h2 in the handshake's ALPN.
int Tls_ChoseHttp2(SocketStruct *socket);

// HTTP/2 connections (h2.cpp). Adopt makes the record's new connection one
// of them, the record its first stream (0, the record closed, when it
// cannot); Attach makes a closed record that asks for HTTP/2 a new stream
// of a connection made for that name (or one of the host's addresses),
// port, TLS name, route and verification, with room for it. Read and
// Write answer as Tls_Read and Tls_Write do; Release ends the record's
// stream and leaves it closed.
// A connection is shared from the table of the record's store of kept
// connections (SocketKept_H2Of); CloseAll ends every connection of a table
// and waits for their threads.
int H2_Adopt(SocketStruct *socket);
int H2_Attach(SocketStruct *socket, const char *name, const HostEntry *host, int32_t port,
              int32_t tls, const char *tls_host);
int H2_Read(SocketStruct *socket, void *buffer, int32_t size, bool peek);
int H2_Write(SocketStruct *socket, const void *data, int32_t length);
void H2_Release(SocketStruct *socket);
void H2_CloseAll(H2TableStruct *table);
// An empty table (null when memory runs out); Destroy closes its
// connections first. No record may still hold a stream of it.
H2TableStruct *H2_CreateTable(void);
void H2_DestroyTable(H2TableStruct **table);
// After a connect or a handshake: the record speaks HTTP/2 when it asked
// for it and the server agreed (or prior knowledge on a plain one).
int H2_AdoptIfChosen(SocketStruct *socket);
// A record that may speak HTTP/2 and found no connection of its origin to
// share: while another record's connection to that origin is on its way,
// waits for it (cancel heard, at most the write timeout) and takes a stream
// of it (1). 0: the record connects itself; the first to do so is waited
// for by the others until H2_ConnectEnded. An origin whose server chose
// HTTP/1.1 is not waited for again.
int H2_AwaitConnection(SocketStruct *socket, const HostEntry *host, int32_t port, int32_t tls,
                       const char *tls_host);
// The record's connect (and handshake) ended, made or failed: those waiting
// for it go on. Nothing when it made none that others wait for.
void H2_ConnectEnded(SocketStruct *socket);
