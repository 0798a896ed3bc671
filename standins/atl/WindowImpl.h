#pragma once

// Window classes of our own over Win32: a window handle wrapper, style traits, a window class
// registered once per C++ class, and a message map whose handlers may pass a message on.
//
//   class Hidden : public ATL::CWindowImpl<Hidden, ATL::CWindow, ATL::CWinTraits<WS_POPUP, 0>>
//   {
//   public:
//       DECLARE_WND_CLASS_EX(L"My.Class", CS_DBLCLKS, COLOR_WINDOW)
//       BEGIN_MSG_MAP_EX(Hidden)
//           MESSAGE_HANDLER_EX(WM_CLOSE, onClose)
//       END_MSG_MAP()
//       LRESULT onClose(UINT, WPARAM, LPARAM) { return 0; }
//   };
//
// A handler runs with the handled flag set; it clears it (SetMsgHandled(FALSE)) to let the
// default window procedure see the message too. The flag is saved and restored around each
// dispatch, so a message sent from inside a handler does not disturb the outer one.
//
// The object is found from the window through GWLP_USERDATA, set when the window is created
// (WM_NCCREATE); messages before that go to the default procedure.

#include <windows.h>

#include <cwchar>

namespace ATL
{

class CWindow
{
public:
    HWND m_hWnd = nullptr;

    operator HWND() const { return m_hWnd; }
    BOOL IsWindow() const { return ::IsWindow(m_hWnd); }
    BOOL DestroyWindow()
    {
        if (m_hWnd == nullptr || !::DestroyWindow(m_hWnd))
        {
            return FALSE;
        }
        m_hWnd = nullptr;
        return TRUE;
    }
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const
    {
        return ::PostMessageW(m_hWnd, message, wParam, lParam);
    }
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const
    {
        return ::SendMessageW(m_hWnd, message, wParam, lParam);
    }
    BOOL KillTimer(UINT_PTR id) const { return ::KillTimer(m_hWnd, id); }

    // The window library's default rectangle: the system places and sizes the window.
    static RECT rcDefault;
};

inline RECT CWindow::rcDefault = {CW_USEDEFAULT, CW_USEDEFAULT, 0, 0};

// The styles a window gets when Create is given none.
template <DWORD Style, DWORD ExStyle> struct CWinTraits
{
    static DWORD GetWndStyle(DWORD style) { return style == 0 ? Style : style; }
    static DWORD GetWndExStyle(DWORD exStyle) { return exStyle == 0 ? ExStyle : exStyle; }
};

typedef CWinTraits<WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0> CControlWinTraits;

// A window class: registered on the first window of its C++ class, kept for the process.
struct CWndClassInfo
{
    const wchar_t* name; // nullptr: a name made from the record's address
    UINT style;
    int background; // a system colour index
    ATOM atom;
    wchar_t madeName[32];

    ATOM Register(WNDPROC procedure)
    {
        if (atom != 0)
        {
            return atom;
        }
        if (name == nullptr)
        {
            std::swprintf(madeName, sizeof madeName / sizeof madeName[0], L"ATL:%p",
                          static_cast<void*>(this));
            name = madeName;
        }
        WNDCLASSEXW windowClass = {};
        windowClass.cbSize = sizeof windowClass;
        windowClass.style = style;
        windowClass.lpfnWndProc = procedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(background + 1));
        windowClass.lpszClassName = name;
        atom = RegisterClassExW(&windowClass);
        if (atom == 0 && GetLastError() == ERROR_CLASS_ALREADY_EXISTS)
        {
            WNDCLASSEXW existing = {};
            existing.cbSize = sizeof existing;
            atom = static_cast<ATOM>(GetClassInfoExW(GetModuleHandleW(nullptr), name, &existing));
        }
        return atom;
    }
};

// The message map a window class implements; BEGIN_MSG_MAP_EX writes it.
class CMessageMap
{
public:
    virtual BOOL ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                      LRESULT& result, DWORD mapId) = 0;

protected:
    ~CMessageMap() = default;
};

template <class T, class TBase = CWindow, class TWinTraits = CControlWinTraits>
class CWindowImpl : public TBase, public CMessageMap
{
public:
    // A class without DECLARE_WND_CLASS_EX gets a made name and plain styles.
    static CWndClassInfo& GetWndClassInfo()
    {
        static CWndClassInfo info = {
            nullptr, CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS, COLOR_WINDOW, 0, {}};
        return info;
    }

    CWindowImpl() = default;
    CWindowImpl(const CWindowImpl&) = delete;
    CWindowImpl& operator=(const CWindowImpl&) = delete;
    ~CWindowImpl() { TBase::DestroyWindow(); }

    // Returns the new window, or nullptr (the class could not be registered or the window not
    // made). A rect of nullptr takes the default rectangle.
    HWND Create(HWND parent, const RECT* rect = nullptr, const wchar_t* title = nullptr,
                DWORD style = 0, DWORD exStyle = 0, HMENU menu = nullptr)
    {
        if (T::GetWndClassInfo().Register(&CWindowImpl::WindowProc) == 0)
        {
            return nullptr;
        }
        const RECT& place = rect != nullptr ? *rect : CWindow::rcDefault;
        const int width = place.left == CW_USEDEFAULT ? CW_USEDEFAULT : place.right - place.left;
        const int height = place.top == CW_USEDEFAULT ? CW_USEDEFAULT : place.bottom - place.top;
        const HWND made =
            CreateWindowExW(TWinTraits::GetWndExStyle(exStyle), T::GetWndClassInfo().name, title,
                            TWinTraits::GetWndStyle(style), place.left, place.top, width, height,
                            parent, menu, GetModuleHandleW(nullptr), static_cast<T*>(this));
        if (made == nullptr)
        {
            TBase::m_hWnd = nullptr;
        }
        return made;
    }

    BOOL IsMsgHandled() const { return msgHandled; }
    void SetMsgHandled(BOOL handled) { msgHandled = handled; }

protected:
    BOOL msgHandled = FALSE;

    // The class's window procedure: the object's map, then the default procedure.
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_NCCREATE)
        {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            T* self = static_cast<T*>(create->lpCreateParams);
            self->m_hWnd = window;
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        }
        T* self = reinterpret_cast<T*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        LRESULT result = 0;
        if (self != nullptr &&
            self->ProcessWindowMessage(window, message, wParam, lParam, result, 0))
        {
            return result;
        }
        result = DefWindowProcW(window, message, wParam, lParam);
        if (message == WM_NCDESTROY && self != nullptr)
        {
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            self->m_hWnd = nullptr;
        }
        return result;
    }
};

} // namespace ATL

// A class's own window class: name, class styles and background colour index.
#define DECLARE_WND_CLASS_EX(className, classStyle, backgroundColour)                              \
    static ATL::CWndClassInfo& GetWndClassInfo()                                                   \
    {                                                                                              \
        static ATL::CWndClassInfo info = {className, classStyle, backgroundColour, 0, {}};         \
        return info;                                                                               \
    }

// The map: handlers in order, the first that keeps the handled flag ends the walk.
#define BEGIN_MSG_MAP_EX(theClass)                                                                 \
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam,                  \
                              LRESULT& lResult, DWORD dwMsgMapID) override                         \
    {                                                                                              \
        const BOOL outerHandled = this->msgHandled;                                                \
        const BOOL taken =                                                                         \
            processMessageOf##theClass(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID);           \
        this->msgHandled = outerHandled;                                                           \
        return taken;                                                                              \
    }                                                                                              \
    BOOL processMessageOf##theClass(HWND, UINT uMsg, WPARAM wParam, LPARAM lParam,                 \
                                    LRESULT& lResult, DWORD)                                       \
    {

// handler: LRESULT (UINT message, WPARAM, LPARAM).
#define MESSAGE_HANDLER_EX(messageId, handler)                                                     \
    if (uMsg == (messageId))                                                                       \
    {                                                                                              \
        this->SetMsgHandled(TRUE);                                                                 \
        lResult = handler(uMsg, wParam, lParam);                                                   \
        if (this->IsMsgHandled())                                                                  \
            return TRUE;                                                                           \
    }

#define END_MSG_MAP()                                                                              \
    return FALSE;                                                                                  \
    }
