// One running window per user: a second `tovask URL...` hands its words to
// the window that runs and ends. The channel is a Unix socket in a folder
// of the user's own ($XDG_RUNTIME_DIR/tovask, else /tmp/tovask-UID): the
// folder 0700 and owned by the user, the socket 0600, and a peer of another
// user refused (SO_PEERCRED). A message is a 32-bit length in native byte
// order, then the words, each ending in a NUL; the answer is "ok\n" or
// "error: REASON\n". Plain POSIX: the window watches the listening socket.
#pragma once

#include <string>
#include <vector>

// The longest message taken.
#define INSTANCE_MESSAGE_MAX (1024 * 1024)

// The socket's path, its folder made when missing; "" with *problem when
// no safe place is found (a folder of another owner, open to others, or a
// link).
std::string Instance_Path(std::string *problem);
// Hands words to the window listening at path: 1 when it answered "ok",
// 0 when no window listens there, -1 when it refused or broke off (its
// answer, or why, in *answer).
int Instance_Hand(const std::string &path, const std::vector<std::string> &words,
                  std::string *answer);
// Listens at path, taking the place of a socket nobody listens on any more;
// -1 when a window listens there already or the socket cannot be made.
int Instance_Listen(const std::string &path);
// Takes one waiting connection and reads its message (waiting at most a
// second for it): the connection's descriptor, *words filled, when its
// peer is this user and the message is whole; -1 otherwise, the
// connection answered with the reason and closed.
int Instance_Receive(int listener, std::vector<std::string> *words);
// Answers a received connection and closes it.
void Instance_Answer(int connection, const std::string &answer);
// Stops listening and removes the socket.
void Instance_Close(int listener, const std::string &path);
