// What a request handler may tell the HTTP server about the thread it runs
// on (see event_loops.h: handlers run on the event loop thread that read
// their request).
#ifndef VLQZ_PLATFORM_HTTP_EVENT_LOOP_RELEASE_H_
#define VLQZ_PLATFORM_HTTP_EVENT_LOOP_RELEASE_H_

namespace vlqz::http {

// The calling handler is about to wait, again and again, for something
// outside this process (a database server across the network). When it runs
// on an event loop's thread, the loop goes to another thread now, rather
// than once the handler has held it for the hand-over time; the handler goes
// on where it is. Anywhere else, and a second time, it does nothing.
void ReleaseEventLoop();

}  // namespace vlqz::http

#endif  // VLQZ_PLATFORM_HTTP_EVENT_LOOP_RELEASE_H_
