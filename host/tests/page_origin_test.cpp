// Which addresses belong to the app's page, and what happens to navigations that would leave it.
#include <gtest/gtest.h>

#include "host/page_origin.hpp"

namespace kartello::host {
namespace {

TEST(PageOrigin, OriginOfAnAddress) {
    struct Case {
        const char* address;
        const char* origin;
    };
    const Case cases[] = {
        {"kartello://app/index.html", "kartello://app"},
        {"kartello://app/", "kartello://app"},
        {"KARTELLO://App/assets/x.js?v=1#top", "kartello://app"},
        {"http://localhost:1420", "http://localhost:1420"},
        {"http://localhost:1420/help/2", "http://localhost:1420"},
        {"http://127.0.0.1:80/x", "http://127.0.0.1"},
        {"https://www.youtube.com/embed/abc", "https://www.youtube.com"},
        {"https://www.youtube.com:443/embed/abc", "https://www.youtube.com"},
        {"kartello://app.evil.example/index.html", "kartello://app.evil.example"},
        {"kartello://app@evil.example/index.html", "kartello://evil.example"},
        {"about:blank", ""},
        {"data:text/html,<p>x</p>", ""},
        {"file:///etc/passwd", ""},
        {"not an address", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(origin_of(c.address), c.origin) << c.address;
}

TEST(PageOrigin, NavigationsAndNewWindows) {
    const std::string app = "kartello://app";
    using K = NavigationKind;
    using V = NavigationVerdict;
    struct Case {
        const char* address;
        NavigationKind kind;
        bool gesture;
        NavigationVerdict verdict;
    };
    // Same-origin addresses load; another origin opens outside only for a clicked link with a user
    // gesture, and otherwise is cancelled, form submissions included.
    const Case cases[] = {
        {"kartello://app/index.html", K::Other, false, V::Load},
        {"kartello://app/index.html#/help/2", K::LinkClicked, true, V::Load},
        {"https://example.com/terms", K::LinkClicked, true, V::OpenOutside},  // the user follows a link
        {"https://example.com/terms", K::LinkClicked, false, V::Cancel},      // a script clicks it
        {"http://127.0.0.1:8000/form", K::FormSubmitted, true, V::Cancel},
        {"kartello://app.evil.example/", K::LinkClicked, false, V::Cancel},
        // A frame's own load (a video player) goes on; a main document of another origin is stopped at its answer.
        {"https://www.youtube.com/embed/abc", K::Other, false, V::Load},
    };
    for (const auto& c : cases) EXPECT_EQ(decide_navigation(c.address, c.kind, c.gesture, app), c.verdict) << c.address;

    // A new window depends only on the gesture: with one it opens outside, without one it is
    // cancelled.
    EXPECT_EQ(decide_new_window(true), V::OpenOutside);
    EXPECT_EQ(decide_new_window(false), V::Cancel);

    EXPECT_TRUE(main_document_allowed("kartello://app/index.html", app));
    EXPECT_TRUE(main_document_allowed("http://localhost:1420/", "http://localhost:1420"));
    // Only an exact origin match allows a main document: another port, scheme or host, or an
    // address with no origin, is refused.
    for (const char* other : {"http://127.0.0.1:8000/window.html", "about:blank", "file:///etc/passwd",
                              "kartello://other/index.html", "http://localhost:1421/", "asset://localhost/x"})
        EXPECT_FALSE(main_document_allowed(other, app)) << other;
}

}  // namespace
}  // namespace kartello::host
