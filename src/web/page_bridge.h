#pragma once
// The one channel between the C++ side and the page: messages that tell the
// page what to draw, and the queue of the user's events the page fills. The
// page draws and forwards; every rule, text and decision stays on this side.

#include <nlohmann/json.hpp>
#include <string>

namespace web {

using Json = nlohmann::json;

// Hands a message to the page's drawing ({"op": ..., ...}).
void PageSend(const Json& message);

// The next user event from the page ({"type": ..., "handle": ...}); waits for
// one through the browser's event loop when the queue is empty.
Json PageNextEvent();

// Puts an event at the end of this side's own queue, ahead of the page's:
// a posted close arrives once the current event has been handled.
void PostEvent(Json event);

// Hands the user what an operation wrote (a "deliver" message): a download,
// or the bytes written back to the file the browser opened it from. Waits
// for the write; empty when handed over, else the page's answer as JSON:
// {"cause": the browser's} or {"changed": true} (the file changed since read).
std::string PageDeliver(const Json& delivery);

// Puts a text on the system clipboard; false when the browser refuses.
bool PageWriteClipboard(const std::string& text);

} // namespace web
