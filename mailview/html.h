// html.h - a message's HTML as the page's frame shows it: whether it refers to anything outside
// the message, and the policy it is served under, which lets nothing run, be sent or leave the
// daemon unless the reader chose to load remote content. The API calls them.
#pragma once

#include <string>
#include <string_view>

namespace mailview {

// An image, style sheet or font named by an address outside the message; links do not count.
bool refersOutside(std::string_view html);

// The Content-Security-Policy of the HTML document; remote: images, styles and fonts may load
// from other servers.
std::string framePolicy(bool remote);

} // namespace mailview
