#include "web/page_bridge.h"

#include <emscripten.h>

#include <cstdlib>
#include <deque>

// The modal runs of the ports (a message box, a file dialog, a details
// dialog) return their answers to command handlers that are in the middle of
// their work, several levels deep: Asyncify lets the one C++ call stack wait
// for the page's next event and go on where it was. An event-driven rewrite
// would have to cut every such handler into continuations, in all faces.

// clang-format off
EM_JS(void, kel_page_send, (const char* message), {
    Module.kelPage(UTF8ToString(message));
});

// The one awaiting import of the modal loops: resolves with the next event
// the page has queued, as JSON text in memory the caller frees.
EM_ASYNC_JS(char*, kel_page_wait, (), {
    const text = await Module.kelNextEvent();
    const size = lengthBytesUTF8(text) + 1;
    const memory = _malloc(size);
    stringToUTF8(text, memory, size);
    return memory;
});

// Resolves with the cause of a refused write back, "" when handed over.
EM_ASYNC_JS(char*, kel_page_deliver, (const char* delivery), {
    const text = await Module.kelDeliver(UTF8ToString(delivery));
    const size = lengthBytesUTF8(text) + 1;
    const memory = _malloc(size);
    stringToUTF8(text, memory, size);
    return memory;
});

EM_ASYNC_JS(int, kel_clipboard_write, (const char* text), {
    try {
        await navigator.clipboard.writeText(UTF8ToString(text));
        return 1;
    } catch (e) {
        return 0;
    }
});
// clang-format on

namespace web {

namespace {

std::deque<Json>& Posted() {
    static std::deque<Json> posted;
    return posted;
}

} // namespace

void PageSend(const Json& message) {
    // Texts that are not UTF-8 (a file name, say) are shown with U+FFFD.
    const std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
    kel_page_send(text.c_str());
}

Json PageNextEvent() {
    if (!Posted().empty()) {
        Json event = std::move(Posted().front());
        Posted().pop_front();
        return event;
    }
    char* text = kel_page_wait();
    Json event = Json::parse(text, nullptr, false);
    std::free(text);
    if (!event.is_object())
        return Json::object();
    return event;
}

void PostEvent(Json event) {
    Posted().push_back(std::move(event));
}

std::string PageDeliver(const Json& delivery) {
    const std::string text = delivery.dump(-1, ' ', false, Json::error_handler_t::replace);
    char* cause = kel_page_deliver(text.c_str());
    std::string result = cause ? cause : "";
    std::free(cause);
    return result;
}

bool PageWriteClipboard(const std::string& text) {
    return kel_clipboard_write(text.c_str()) != 0;
}

} // namespace web
