// model.h - the window model: every window, control, paint surface and open box the layer holds,
// the observer interface displays render it through, and the input a display feeds back.
// Each kind of window keeps its own state in its own part; the window services (user.h) change
// the model, displays read it through the record's questions and post input.
#pragma once

#include "platform/resources.h"
#include "platform/types.h"
#include "platform/win/user.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::win {

// What a control is; a window made from a program's own class is Kind::Window. In the order of
// the alternatives of Part, so that a record's part tells its kind.
enum class Kind { Window, Dialog, Edit, Static, Button, ListBox, MessageBox, FileChooser };

// Case-insensitive ordering for property and class names.
struct NoCaseLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};

struct IconDraw {
    int x;
    int y;
    HICON icon;
};

struct MenuItem {
    UINT command; // SC_RESTORE, SC_MOVE ...
    bool grayed;
};

// What GetOpenFileName was asked for, for the display that draws the chooser.
struct ChooserSetup {
    std::vector<std::string> filters; // label, pattern, label, pattern ...
    int filterIndex = 0;              // 1-based, 0: none
    DWORD flags = 0;                  // OFN_...
    std::size_t maxPath = 0;          // the caller's buffer, the terminating 0 included
};

// Each kind's own state, owned by its window's record. The program's windows and the desktop
// have none of their own.
struct PlainPart {};

struct DialogPart {
    DLGPROC proc = nullptr; // the program's dialog procedure
    HWND focus = 0;         // the control with the keyboard focus
};

struct EditPart {};

struct StaticPart {
    HICON icon = 0; // SS_ICON statics: the icon shown
};

struct ButtonPart {
    bool checked = false; // radio buttons
};

struct ListBoxPart {
    std::vector<std::string> lines; // in the order added
    std::vector<std::string> spare; // strings of cleared lines, for their storage
    std::vector<LPARAM> lineData;   // each line's item data, 0 until set
};

struct MessageBoxPart {
    std::string message;
    bool done = false; // dismissed
};

struct ChooserPart {
    ChooserSetup setup;  // what the caller asked for
    std::string file;    // the file the caller's buffer named
    bool done = false;   // answered or cancelled
    bool chosen = false; // a path was chosen: answer holds it
    std::string answer;
};

using Part = std::variant<PlainPart, DialogPart, EditPart, StaticPart, ButtonPart, ListBoxPart,
                          MessageBoxPart, ChooserPart>;

// The part a window of a kind starts with.
Part partOf(Kind kind);

struct Window {
    HWND handle = 0;
    std::string className;
    WNDPROC proc = nullptr; // the class's procedure
    std::string text;       // caption or control text
    DWORD style = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
    bool visible = false;
    bool iconic = false;
    bool destroying = false;   // WM_DESTROY sent, record about to go
    bool paintPending = false; // RedrawWindow marked it; one WM_PAINT follows
    HWND parent = 0;
    int id = 0;                 // control id (child windows)
    std::vector<HWND> children; // in creation order
    std::map<std::string, HANDLE, NoCaseLess> props;
    std::vector<IconDraw> surface;    // what DrawIcon put on the window since the last erase
    std::vector<MenuItem> systemMenu; // filled by the first GetSystemMenu
    Part part;                        // the kind's own state, made from the class

    Kind kind() const { return static_cast<Kind>(part.index()); }
    template <class P>
    P* as() {
        return std::get_if<P>(&part);
    }
    template <class P>
    const P* as() const {
        return std::get_if<P>(&part);
    }

    // What displays ask of a window, whatever its kind: the answer of the kind that has it,
    // nothing for the others.
    bool checked() const;                          // a button's check
    HWND focus() const;                            // a dialog's focused control
    HICON icon() const;                            // an icon static's icon
    const std::vector<std::string>& lines() const; // a list box's lines
    LPARAM lineData(std::size_t index) const;      // a list box line's item data
    const std::string& message() const;            // a message box's text
    const ChooserSetup* chooser() const;           // a chooser's set-up
    const std::string& chooserFile() const;        // the file a chooser starts from
    // A box or chooser up and not yet answered, or any other window not going away.
    bool usable() const;
    // A message box or chooser waiting for its answer.
    bool openBox() const { return usable() && (as<MessageBoxPart>() || as<ChooserPart>()); }
};

// A display's view of changes. Every call happens on the loop's thread, after the change.
class Observer {
  public:
    virtual ~Observer() = default;
    virtual void windowCreated(const Window&) {}
    virtual void windowDestroyed(const Window&) {}
    virtual void dialogCreated(const Window&) {} // after WM_INITDIALOG: controls complete
    virtual void textChanged(const Window&) {}   // caption or control text
    virtual void stateChanged(const Window&) {}  // visible, iconic
    virtual void lineAdded(const Window&, std::size_t) {}
    virtual void lineDataChanged(const Window&, std::size_t) {} // LB_SETITEMDATA, a new value
    virtual void listReset(const Window&) {}
    virtual void checkChanged(const Window&) {}
    virtual void focusChanged(const Window&) {} // the dialog whose focus moved
    virtual void surfaceChanged(const Window&) {}
    virtual void menuChanged(const Window&) {}
    virtual void propChanged(const Window&) {} // a property set or removed
    virtual void boxOpened(const Window&) {}   // a message box: caption, text, OK button
    virtual void boxClosed(const Window&) {}
    virtual void chooserOpened(const Window&) {} // answer with choosePath or cancelChooser
    // A box or chooser opened before this observer became the answerer: it is its to answer now.
    virtual void answerHandedOver(const Window&) {}
    virtual void beep(UINT) {}
};

void subscribe(Observer* observer);
void unsubscribe(Observer* observer);

// The one display that answers boxes and choosers; the others only show them. The fallback
// answers while no display is set as the answerer (the console, while the web display runs).
// None of either: a chooser then cancels at once when nobody watches either. Unsubscribing an
// answerer clears it; the boxes and choosers still open then go to the one that answers next.
void setAnswerer(Observer* observer);
void setFallbackAnswerer(Observer* observer);
Observer* answerer();

// The record of a window, or null when the handle names none. Valid until the window goes;
// never hold it across a call that may run a window procedure.
Window* find(HWND hwnd);
std::vector<HWND> topLevelWindows();
// A control of a dialog by id, 0 if none.
HWND childById(HWND parent, int id);

// The program's icon behind a handle from LoadIcon, null if none.
const IconResource* iconResource(HICON icon);

// Input from a display, posted to the queue as a real window system would send it. None of these
// changes the model itself: it changes when the loop delivers the message.
void clickButton(HWND button); // push: WM_COMMAND; auto-radio: check, then WM_COMMAND
void pressKey(HWND window, WPARAM virtualKey);       // WM_KEYDOWN to the dialog's focused control
void openSystemMenu(HWND window);                    // WM_INITMENUPOPUP, HIWORD(lParam) 1
void chooseSystemCommand(HWND window, UINT command); // WM_SYSCOMMAND, unless the item is grey
void dismissBox(HWND box);                           // the box's OK
void choosePath(HWND chooser, std::string_view path);
void cancelChooser(HWND chooser);

// ---- inside the layer ----
namespace detail {
// Creates a record with a fresh handle; the caller fills it. Never returns null.
Window& createRecord();
void eraseRecord(HWND hwnd);
template <class F>
void notify(F&& f);
std::vector<Observer*>& observers();
int& notifying(); // depth of notify calls under way
void dropUnsubscribed();
} // namespace detail

// An observer may unsubscribe while being told: its slot is emptied then and dropped once no
// notify is under way, so nobody copies the list per change. One that subscribes meanwhile
// hears from the next change on.
template <class F>
void detail::notify(F&& f) {
    std::vector<Observer*>& list = observers();
    const std::size_t n = list.size();
    ++notifying();
    for (std::size_t i = 0; i < n; ++i)
        if (Observer* o = list[i]) f(*o);
    if (--notifying() == 0) dropUnsubscribed();
}

} // namespace platform::win
