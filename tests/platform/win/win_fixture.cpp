// win_fixture.cpp - the recording window class and the clean-up fixture of the window tests.
#include "win_fixture.h"

namespace wintest {

namespace {
// Records what reaches the test windows and empties the queue between tests. The marker is posted
// behind whatever is waiting, so drain() is done when it comes back. TearDown destroys the
// windows, then drains, and clears the record last because both steps can add to it.
constexpr UINT kMarker = WM_USER + 0x3F0;
}

std::vector<Seen>& seen() {
    static std::vector<Seen> s;
    return s;
}

LRESULT recorderProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    seen().push_back(Seen{hwnd, msg, wParam, lParam});
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

std::vector<MSG> drain() {
    std::vector<MSG> out;
    PostMessage(0, kMarker, 0, 0);
    MSG m;
    for (int i = 0; i < 10000; ++i) {
        if (!GetMessage(&m, 0, 0, 0)) {
            // A false return means a quit was taken. It goes into the result and the loop carries
            // on, since the marker still has to be removed.
            out.push_back(m);
            continue;
        }
        if (m.hwnd == 0 && m.message == kMarker) break;
        out.push_back(m);
        DispatchMessage(&m);
    }
    return out;
}

void WinTest::SetUp() {
    static bool registered = [] {
        WNDCLASS wc{};
        wc.lpfnWndProc = recorderProc;
        wc.lpszClassName = "Recorder";
        return RegisterClass(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
    seen().clear();
}

void WinTest::TearDown() {
    for (HWND h : platform::win::topLevelWindows())
        DestroyWindow(h);
    drain();
    seen().clear();
}

HWND WinTest::makeWindow(HWND parent, const char* caption) {
    DWORD style = parent ? WS_CHILD : WS_OVERLAPPED;
    return CreateWindow("Recorder", caption, style, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                        CW_USEDEFAULT, parent, 0, 1, nullptr);
}

} // namespace wintest
