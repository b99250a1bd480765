// render.h - the API's JSON: a message of the list, and one message whole. Field names are
// part of the interface and listed in the README. The API calls them.
#pragma once

#include "mailview/index.h"

#include "platform/display/web/json.h"

namespace mailview {

// read: the view has shown the message.
void renderItem(platform::display::web::Json& j, const Entry& e, bool read);
std::string renderDetail(const Entry& e, const Detail& d);
// A file name safe in a Content-Disposition header: letters, digits, "._-" and no leading dot.
std::string safeFilename(const std::string& name, const std::string& fallback);

} // namespace mailview
