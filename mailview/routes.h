// routes.h - what the API (api.cpp) shares with the view's page (page.cpp): the look at the
// mailbox every answer comes after, and the routes of one message, which both serve.
#pragma once

#include "platform/display/web/api.h"

#include <functional>
#include <string>
#include <vector>

namespace mailview {

// Loop thread: false when the view's thread could not start.
bool startView();
// Has the view's thread look at the mailbox, then runs next on the loop with the index current.
void look(std::function<void()> next);
// A look of its own, at most one on its way, and one more when asked meanwhile.
void lookSoon();
// Mail was delivered: the index takes it, and the waiters hear of it, after a look a moment
// later.
void delivered();

// "/api/v1/messages/ID/attachments/3", from past "/api/v1/" -> {"messages", "ID", ...}
std::vector<std::string> pathParts(const std::string& path, std::size_t from);
// parts: {"messages", ID, ...}: the message, its HTML, source or an attachment, or its delete.
void message(const platform::display::web::ApiRequest& r, const std::vector<std::string>& parts,
             platform::display::web::Respond respond);

// Registers the page (page.cpp).
void registerViewPage();

} // namespace mailview
